// platform.h: the few operating-system calls that differ between macOS and Linux.
#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace tessel::core::platform {

// Moves `from` to `to` in one step, failing with "file exists" when `to` names anything,
// including a symbolic link, which is never followed.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Pushes the file's data through every cache to stable storage, not just to the drive.
std::expected<void, std::error_code> full_sync(int fd);

// The path of the running program's executable file.
std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace tessel::core::platform
