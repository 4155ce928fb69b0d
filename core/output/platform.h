// platform.h: the few operating-system calls that differ between macOS and Linux.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tessel::core::platform {

// Moves the entry `from` to `to`, both names in the directory open as `dir_fd`, in one step,
// failing with "file exists" when `to` names anything, including a symbolic link, which is never
// followed.
std::expected<void, std::error_code> rename_no_replace(int dir_fd, const std::string& from, const std::string& to);

// Pushes the file's data through every cache to stable storage, not just to the drive.
std::expected<void, std::error_code> full_sync(int fd);

// The path of the running program's executable file.
std::expected<std::filesystem::path, std::error_code> executable_path();

// The CPU time, user and system, that a child process of this one has used so far while it runs;
// nothing when it cannot be read.
std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid);

}  // namespace tessel::core::platform
