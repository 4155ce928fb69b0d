#include "output/file_handle.h"

#include <unistd.h>
#include <cerrno>
#include <utility>

namespace tessel::core {

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // A write that takes nothing would repeat forever.
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> FileHandle::close() {
  // The descriptor is released even when close reports an error, so it is never retried.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace tessel::core
