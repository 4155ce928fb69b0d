// install.h: the running executable as the target of a self-update: the checks that the user
// alone controls it, the lock against a second update, and the atomic replacement.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "chained_error.h"
#include "output/file_handle.h"

namespace tessel::cli::upgrade {

// The parts of a file status that the checks compare.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // file type and permission bits
  std::uint64_t links = 0;
  std::uint32_t owner = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};

class Target {
 public:
  // The running executable, once every install-safety check has passed; it stays locked until
  // the value is dropped.
  static std::expected<Target, Error> current();
  // The same checks for `path`, the executable's path as the operating system reports it.
  static std::expected<Target, Error> at(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // Whether the executable and its directory are still the ones the checks saw.
  std::expected<void, Error> check_unchanged() const;
  // Writes `executable` beside the old file with its permission bits, syncs it to stable storage,
  // checks once more that nothing changed, and renames it into place. On failure the old
  // executable is left as it was and the temporary file is removed.
  std::expected<void, Error> replace(std::string_view executable) const;

 private:
  Target(std::filesystem::path path, std::filesystem::path directory, FileStatus file_status, FileStatus dir_status,
         core::FileHandle lock, core::FileHandle directory_handle);

  std::filesystem::path path_;
  std::filesystem::path directory_;
  FileStatus file_status_;
  FileStatus dir_status_;
  core::FileHandle lock_;  // the executable, open read-only, holding the exclusive advisory lock
  // The checked directory: the temporary file, the rename and the clean-up are all relative to it.
  core::FileHandle directory_handle_;
};

}  // namespace tessel::cli::upgrade
