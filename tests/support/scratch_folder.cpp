#include "support/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/files.h"

namespace tessel::test_support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const fs::path& base) {
  std::string pattern = ((base.empty() ? fs::temp_directory_path() : base) / "tessel-test-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot make a folder from " + pattern);
  path_ = fs::canonical(pattern);
  // Readable by all, so that a process dropped to another account still reaches what a test put here.
  fs::permissions(path_, fs::perms(0755));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // A test may leave a directory read-only; remove_all could not empty it then. Links are skipped:
  // changing permissions through one would touch whatever it points to.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  const fs::path file = path_ / name;
  write_bytes(file, bytes);
  return file;
}

fs::path ScratchFolder::write(std::string_view name, std::string_view text) const {
  const fs::path file = path_ / name;
  write_text(file, text);
  return file;
}

}  // namespace tessel::test_support
