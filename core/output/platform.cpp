#include "output/platform.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <cstdint>
#endif

namespace tessel::core::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// For file systems without an exclusive rename: link() refuses an existing name just the same,
// and the temporary name is dropped once the new one is in place.
std::expected<void, std::error_code> link_then_unlink(int dir_fd, const std::string& from, const std::string& to) {
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return std::unexpected(last_error());
  // The file is published; a failure to drop the old name leaves a second name for it and
  // must not be reported as if `to` had not been written.
  ::unlinkat(dir_fd, from.c_str(), 0);
  return {};
}

}  // namespace

#if defined(__APPLE__)

std::expected<void, std::error_code> rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameatx_np(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_EXCL) == 0) return {};
  if (errno == ENOTSUP) return link_then_unlink(dir_fd, from, to);
  return std::unexpected(last_error());
}

std::expected<void, std::error_code> full_sync(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  return std::unexpected(last_error());
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0)
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  buffer.resize(buffer.find('\0'));
  return std::filesystem::path(std::move(buffer));
}

#else

std::expected<void, std::error_code> rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system does not know the flag; ENOSYS: the kernel does not know the call.
  if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(dir_fd, from, to);
  return std::unexpected(last_error());
}

std::expected<void, std::error_code> full_sync(int fd) {
  if (::fsync(fd) == 0) return {};
  return std::unexpected(last_error());
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

#endif

}  // namespace tessel::core::platform
