// zip_archive.h: a ZIP archive read from bytes in memory, stored and deflate entries only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "chained_error.h"

struct zip;
struct zip_file;

namespace tessel::cli::upgrade {

// One entry opened for reading; it must not outlive its archive.
class ZipEntry {
 public:
  const std::string& name() const { return name_; }  // the raw bytes of the central directory
  std::uint64_t declared_size() const { return declared_size_; }
  // Whether the external attributes describe a regular file, as far as the creating system says.
  bool regular_file() const;
  // Reads until the end of the entry or `max_bytes`, whichever comes first; reaching the end
  // checks the CRC-32. Errors are the reader's own.
  std::expected<std::string, Error> read(std::size_t max_bytes);

 private:
  friend class ZipArchive;
  struct Close {
    void operator()(zip_file* file) const;
  };
  std::unique_ptr<zip_file, Close> file_;
  std::string name_;
  std::uint64_t declared_size_ = 0;
  std::uint8_t system_ = 0;
  std::uint32_t attributes_ = 0;
};

class ZipArchive {
 public:
  // The archive reads `bytes` in place; they must outlive it. Inconsistent central directories,
  // multi-disk archives, NUL bytes in names and the like are refused with the reader's error, and
  // so are repeated names, except `repeatable_name`, whose repeats the caller judges itself.
  static std::expected<ZipArchive, Error> open(std::string_view bytes, std::string_view repeatable_name = {});

  std::size_t entry_count() const { return entry_count_; }
  // Opens entry `index`; refuses encrypted entries, compression methods other than stored and
  // deflate, and entries whose local header is missing or broken, with the reader's error.
  std::expected<ZipEntry, Error> entry(std::size_t index);

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };
  std::unique_ptr<zip, Discard> archive_;
  std::size_t entry_count_ = 0;
};

}  // namespace tessel::cli::upgrade
