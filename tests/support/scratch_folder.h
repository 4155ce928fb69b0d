// scratch_folder.h: a fresh folder for one test or one process, removed with everything in it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace tessel::test_support {

class ScratchFolder {
 public:
  // Made under the system's temporary folder, or under `base` when one is given.
  explicit ScratchFolder(const std::filesystem::path& base = {});
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Canonical: no link of the temporary folder shows in paths the code under test reports.
  const std::filesystem::path& path() const { return path_; }

  // Replaces the file `name` in the folder with `bytes` and returns its path.
  std::filesystem::path write(std::string_view name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path write(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tessel::test_support
