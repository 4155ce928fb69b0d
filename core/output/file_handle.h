// file_handle.h: an open file descriptor that is closed when dropped.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace tessel::core {

class FileHandle {
 public:
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }

  // Writes every byte, continuing after short writes and interruptions.
  std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  // Closes now, so that an error the file system reports only on close is seen.
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

}  // namespace tessel::core
