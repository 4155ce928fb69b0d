#include "upgrade/zip_archive.h"

#include <zip.h>
#include <array>
#include <set>
#include <string_view>

#include "byte_order.h"

namespace tessel::cli::upgrade {
namespace {

constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixRegularFile = 0100000;
constexpr std::uint32_t kDosDirectory = 0x10;

Error reader_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Error result(zip_error_strerror(&error));
  zip_error_fini(&error);
  return result;
}

Error reader_error(zip_error_t* error) { return Error(zip_error_strerror(error)); }

std::uint64_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
  return core::byte_order::load_le({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, offset, width);
}

// Whether some central-directory name holds a NUL byte. The reader hands out names as C strings,
// so "tessel\0x" would pass for "tessel"; this walks the directory the reader has already
// checked for consistency and looks at the recorded name lengths. Anything unexpected counts as a
// bad name too.
bool names_contain_nul(std::string_view bytes) {
  constexpr std::size_t kEndRecord = 22, kLocator = 20, kCentralHeader = 46;
  if (bytes.size() < kEndRecord) return true;
  std::size_t end = bytes.size() - kEndRecord;
  while (bytes.substr(end, 4) != "PK\x05\x06" || end + kEndRecord + little_endian(bytes, end + 20, 2) != bytes.size()) {
    if (end == 0 || bytes.size() - end > kEndRecord + 0xffff) return true;
    --end;
  }
  std::uint64_t entries = little_endian(bytes, end + 10, 2);
  std::uint64_t offset = little_endian(bytes, end + 16, 4);
  if (entries == 0xffff || offset == 0xffffffff) {
    if (end < kLocator || bytes.substr(end - kLocator, 4) != "PK\x06\x07") return true;
    const std::uint64_t record = little_endian(bytes, end - kLocator + 8, 8);
    if (bytes.size() < 56 || record > bytes.size() - 56 || bytes.substr(record, 4) != "PK\x06\x06") return true;
    entries = little_endian(bytes, record + 32, 8);
    offset = little_endian(bytes, record + 48, 8);
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (offset > bytes.size() || bytes.size() - offset < kCentralHeader || bytes.substr(offset, 4) != "PK\x01\x02")
      return true;
    const std::uint64_t name_length = little_endian(bytes, offset + 28, 2);
    const std::uint64_t record_length =
        kCentralHeader + name_length + little_endian(bytes, offset + 30, 2) + little_endian(bytes, offset + 32, 2);
    if (bytes.size() - offset < record_length) return true;
    if (bytes.substr(offset + kCentralHeader, name_length).find('\0') != std::string_view::npos) return true;
    offset += record_length;
  }
  return false;
}

// The opened archive, or the reader's error code.
std::expected<zip_t*, int> open_source(std::string_view bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, flags, &error) : nullptr;
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (archive) return archive;
  zip_source_free(source);
  return std::unexpected(code);
}

bool dos_style(std::uint8_t system) {
  return system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_OS_2 || system == ZIP_OPSYS_WINDOWS_NTFS ||
         system == ZIP_OPSYS_VFAT;
}

}  // namespace

void ZipEntry::Close::operator()(zip_file* file) const { zip_fclose(file); }
void ZipArchive::Discard::operator()(zip* archive) const { zip_discard(archive); }

bool ZipEntry::regular_file() const {
  if (attributes_ == 0) return true;
  // Upper half set: a Unix mode, whatever system wrote the entry.
  if (const std::uint32_t mode = attributes_ >> 16; mode != 0) return (mode & kUnixFileType) == kUnixRegularFile;
  if (dos_style(system_)) return (attributes_ & kDosDirectory) == 0;
  // A Unix entry without a mode has file type zero, which is not a regular file.
  return system_ != ZIP_OPSYS_UNIX;
}

std::expected<std::string, Error> ZipEntry::read(std::size_t max_bytes) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  while (bytes.size() < max_bytes) {
    const std::size_t wanted = std::min(buffer.size(), max_bytes - bytes.size());
    const zip_int64_t got = zip_fread(file_.get(), buffer.data(), wanted);
    if (got < 0) return std::unexpected(reader_error(zip_file_get_error(file_.get())));
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

std::expected<ZipArchive, Error> ZipArchive::open(std::string_view bytes, std::string_view repeatable_name) {
  // With consistency checks the reader compares every local header with the central directory.
  // It tests for repeated names last, so an archive refused only for them is otherwise sound and
  // is opened again without the checks; the repeats are then judged here.
  auto opened = open_source(bytes, ZIP_RDONLY | ZIP_CHECKCONS);
  if (!opened && opened.error() == ZIP_ER_EXISTS) opened = open_source(bytes, ZIP_RDONLY);
  if (!opened) return std::unexpected(reader_error(opened.error()));
  ZipArchive archive;
  archive.archive_.reset(*opened);
  if (names_contain_nul(bytes)) return std::unexpected(Error("Zip archive inconsistent: NUL byte in an entry name"));
  archive.entry_count_ = static_cast<std::size_t>(zip_get_num_entries(*opened, 0));
  std::set<std::string_view> names;
  for (std::size_t index = 0; index < archive.entry_count_; ++index) {
    const char* name = zip_get_name(*opened, index, ZIP_FL_ENC_RAW);
    if (!name) return std::unexpected(reader_error(zip_get_error(*opened)));
    if (!names.insert(name).second && (repeatable_name.empty() || name != repeatable_name))
      return std::unexpected(reader_error(ZIP_ER_EXISTS));
  }
  return archive;
}

std::expected<ZipEntry, Error> ZipArchive::entry(std::size_t index) {
  zip_t* archive = archive_.get();
  zip_stat_t stat;
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
    return std::unexpected(reader_error(zip_get_error(archive)));
  // The reader may know other methods; only the two that every archiver writes are accepted.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(reader_error(ZIP_ER_COMPNOTSUPP));
  }
  ZipEntry entry;
  entry.file_.reset(zip_fopen_index(archive, index, 0));
  if (!entry.file_) return std::unexpected(reader_error(zip_get_error(archive)));
  entry.name_ = stat.name;
  entry.declared_size_ = stat.size;
  if (zip_file_get_external_attributes(archive, index, 0, &entry.system_, &entry.attributes_) != 0) {
    return std::unexpected(reader_error(zip_get_error(archive)));
  }
  return entry;
}

}  // namespace tessel::cli::upgrade
