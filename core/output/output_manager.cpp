#include "output/output_manager.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "output/platform.h"
#include "utf8.h"

namespace tessel::core::output_manager {
namespace {

namespace fs = std::filesystem;

// Keeps probe and temporary names unique among all threads of this process.
std::atomic<std::uint64_t> PROBE_COUNTER{0};

constexpr int kProbeAttempts = 8;
constexpr std::size_t kSpaceProbeBytes = 1'048'576;

struct SystemLink {
  std::string_view path;
  std::string_view target;
};
// The root-owned links macOS ships; every other link in an output path is refused.
constexpr SystemLink kSystemLinks[] = {{"/var", "private/var"}, {"/tmp", "private/tmp"}, {"/etc", "private/etc"}};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

// A path's names compared the way the file system reads them: repeated and trailing slashes and
// "." components carry no meaning, ".." does.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> names;

  friend bool operator==(const Components&, const Components&) = default;
};

void append_names(std::string_view text, std::vector<std::string_view>& names) {
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    if (!name.empty() && name != ".") names.push_back(name);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
}

Components components_of(std::string_view text) {
  Components components;
  components.absolute = text.starts_with('/');
  append_names(text, components.names);
  return components;
}

// POSIX leaves a root of exactly two slashes to the system, so it is kept as written.
std::string root_of(std::string_view absolute_text) {
  const std::size_t slashes = std::min(absolute_text.find_first_not_of('/'), absolute_text.size());
  return slashes == 2 ? "//" : "/";
}

// The path made absolute by text alone: only the current directory is read, links and ".." are
// left for the walk to see.
std::expected<std::vector<std::string>, ZevodonError> absolute_prefixes(const fs::path& dir) {
  const std::string& text = dir.native();
  if (text.empty())
    return std::unexpected(
        ZevodonError::io(std::make_error_code(std::errc::invalid_argument), "cannot make an empty path absolute"));
  std::string current;
  std::string root;
  std::vector<std::string_view> names;
  if (text.starts_with('/')) {
    root = root_of(text);
  } else {
    std::error_code error;
    current = fs::current_path(error).native();
    if (error) return std::unexpected(ZevodonError::io(error));
    root = root_of(current);
    append_names(current, names);
  }
  append_names(text, names);

  std::vector<std::string> prefixes{root};
  std::string prefix = root;
  for (const auto name : names) {
    if (!prefix.ends_with('/')) prefix += '/';
    prefix += name;
    prefixes.push_back(prefix);
  }
  return prefixes;
}

bool is_permitted_system_link(const std::string& prefix, const struct stat& status) {
  for (const auto& link : kSystemLinks) {
    if (prefix != link.path) continue;
    if (status.st_uid != 0) return false;
    std::error_code error;
    const fs::path target = fs::read_symlink(prefix, error);
    return !error && components_of(target.native()) == components_of(link.target);
  }
  return false;
}

std::error_code create_missing_directories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  return error;
}

std::uint64_t wall_clock_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

// Removes a probe or temporary file this process created; a failure leaves nothing else at risk.
void remove_own_file(const fs::path& path) { ::unlink(path.c_str()); }

std::expected<void, ZevodonError> fill_space_probe(const fs::path& dir) {
  static constexpr std::array<std::uint8_t, 65'536> kZeros{};
  auto probe = create_unique_probe(dir, "tessel-space-test");
  if (!probe) return std::unexpected(probe.error());
  std::expected<void, std::error_code> filled;
  for (std::size_t written = 0; filled && written < kSpaceProbeBytes; written += kZeros.size())
    filled = probe->file.write_all(kZeros);
  if (filled) filled = probe->file.close();
  remove_own_file(probe->path);
  if (!filled) return std::unexpected(ZevodonError::io(filled.error()));
  return {};
}

ZevodonError refused_link(const fs::path& target) {
  return ZevodonError::output_directory(fmt::format("Refusing to write through the symlink {}", display(target)));
}

enum class TargetState { Missing, Link, Present };

std::expected<TargetState, ZevodonError> inspect_target(const fs::path& target) {
  struct stat status;
  if (::lstat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) return TargetState::Missing;
    return std::unexpected(ZevodonError::io(last_error()));
  }
  return S_ISLNK(status.st_mode) ? TargetState::Link : TargetState::Present;
}

// The name the no-replace rename found taken: a link planted there is refused as a link.
ZevodonError taken_target_error(const fs::path& target) {
  const auto state = inspect_target(target);
  if (state && *state == TargetState::Link) return refused_link(target);
  return ZevodonError::file_exists(display(target));
}

std::expected<void, ZevodonError> fill_and_publish(Probe& temporary, const fs::path& target,
                                                   std::span<const std::uint8_t> bytes, bool overwrite) {
  if (auto written = temporary.file.write_all(bytes); !written)
    return std::unexpected(ZevodonError::io(written.error()));
  if (auto closed = temporary.file.close(); !closed) return std::unexpected(ZevodonError::io(closed.error()));

  if (!overwrite) {
    auto renamed = platform::rename_no_replace(temporary.path, target);
    if (renamed) return {};
    if (renamed.error() == std::errc::file_exists) return std::unexpected(taken_target_error(target));
    return std::unexpected(ZevodonError::io(renamed.error()));
  }
  // rename() would replace a link rather than follow it, but a link is never ours to replace;
  // looking again just before narrows the window that writing the bytes opened.
  auto state = inspect_target(target);
  if (!state) return std::unexpected(state.error());
  if (*state == TargetState::Link) return std::unexpected(refused_link(target));
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) return std::unexpected(ZevodonError::io(last_error()));
  return {};
}

fs::path parent_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::expected<void, ZevodonError> validate_output_directory(const fs::path& dir) {
  if (auto checked = ensure_directory_has_no_symlinks(dir); !checked) return checked;

  struct stat status;
  if (::stat(dir.c_str(), &status) != 0) {
    if (auto error = create_missing_directories(dir))
      return std::unexpected(ZevodonError::permissions(
          fmt::format("Cannot create output directory {}: {}", display(dir), error.message())));
  } else {
    // A directory this call did not create has to prove it accepts new files.
    if (!S_ISDIR(status.st_mode))
      return std::unexpected(
          ZevodonError::output_directory(fmt::format("Output path is not a directory: {}", display(dir))));
    auto probe = create_unique_probe(dir, "tessel-write-test");
    if (!probe)
      return std::unexpected(ZevodonError::permissions(
          fmt::format("No write permission to output directory {}: {}", display(dir), probe.error().message())));
    remove_own_file(probe->path);
  }

  if (::stat(dir.c_str(), &status) != 0)
    return std::unexpected(ZevodonError::output_directory("Cannot verify disk space - directory does not exist"));
  if (auto filled = fill_space_probe(dir); !filled)
    return std::unexpected(
        ZevodonError::output_directory(fmt::format("Insufficient disk space: {}", filled.error().message())));
  return {};
}

std::expected<void, ZevodonError> ensure_directory_has_no_symlinks(const fs::path& dir) {
  auto prefixes = absolute_prefixes(dir);
  if (!prefixes) return std::unexpected(prefixes.error());
  for (const auto& prefix : *prefixes) {
    struct stat status;
    if (::lstat(prefix.c_str(), &status) != 0) {
      // A missing part may still be created by the caller.
      if (errno == ENOENT) continue;
      return std::unexpected(ZevodonError::io(last_error()));
    }
    if (!S_ISLNK(status.st_mode) || is_permitted_system_link(prefix, status)) continue;
    return std::unexpected(ZevodonError::output_directory(
        fmt::format("Refusing a symlink in the output directory path: {}", display(prefix))));
  }
  return {};
}

std::expected<Probe, ZevodonError> create_unique_probe(const fs::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    const std::uint64_t nanos = wall_clock_nanos();
    const std::uint64_t counter = PROBE_COUNTER.fetch_add(1);
    fs::path path = dir / fmt::format(".{}-{}-{}-{}", prefix, ::getpid(), nanos, counter);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Probe{std::move(path), FileHandle(fd)};
    if (errno != EEXIST) return std::unexpected(ZevodonError::io(last_error()));
  }
  return std::unexpected(
      ZevodonError::io(std::make_error_code(std::errc::file_exists), "could not create a unique probe file"));
}

std::expected<void, ZevodonError> write_file_safely(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                    bool overwrite) {
  const fs::path parent = parent_of(target);
  if (auto checked = ensure_directory_has_no_symlinks(parent); !checked) return checked;
  if (auto error = create_missing_directories(parent)) return std::unexpected(ZevodonError::io(error));
  // A link planted while the directories were being made is caught here.
  if (auto checked = ensure_directory_has_no_symlinks(parent); !checked) return checked;

  auto state = inspect_target(target);
  if (!state) return std::unexpected(state.error());
  if (*state == TargetState::Link) return std::unexpected(refused_link(target));
  if (*state == TargetState::Present && !overwrite) return std::unexpected(ZevodonError::file_exists(display(target)));

  auto temporary = create_unique_probe(parent, "tessel-write");
  if (!temporary) return std::unexpected(temporary.error());
  auto published = fill_and_publish(*temporary, target, bytes, overwrite);
  if (!published) remove_own_file(temporary->path);
  return published;
}

std::optional<fs::path> normalise_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (!error) return canonical;

  const Components components = components_of(path.native());
  if (components.names.empty() || components.names.back() == "..") return std::nullopt;
  std::string parent = components.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.names.size(); ++i) {
    if (!parent.empty() && !parent.ends_with('/')) parent += '/';
    parent += components.names[i];
  }
  fs::path base = fs::canonical(parent.empty() ? fs::path(".") : fs::path(parent), error);
  if (error) return std::nullopt;
  return base / std::string(components.names.back());
}

bool refers_to_same_file(const fs::path& a, const fs::path& b) {
  if (components_of(a.native()) == components_of(b.native())) return true;
  const auto normal_a = normalise_path(a);
  const auto normal_b = normalise_path(b);
  if (normal_a && normal_b && components_of(normal_a->native()) == components_of(normal_b->native())) return true;
  struct stat status_a, status_b;
  if (::stat(a.c_str(), &status_a) != 0 || ::stat(b.c_str(), &status_b) != 0) return false;
  return status_a.st_dev == status_b.st_dev && status_a.st_ino == status_b.st_ino;
}

}  // namespace tessel::core::output_manager
