/*
 * Writes ZIP archives and Mach-O headers field by field into strings. build_zip makes one pass
 * over the items, appending each local header and its data to the archive while collecting the
 * central directory beside it; the directory and the end record follow last. Overrides in an item
 * replace header fields without changing the stored data.
 */
#include "support/zip_builder.h"

#include <zlib.h>
#include <stdexcept>

namespace tessel::cli::testing {
namespace {

// Little-endian, as ZIP requires: 0x0102 becomes the bytes 02 01. Higher bits are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8 & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a bare deflate stream; ZIP entries carry no zlib header or checksum.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer has deflateBound's size, so a single call must finish the stream.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string build_zip(const std::vector<ZipItem>& items) {
  std::string archive;
  std::string directory;
  for (const ZipItem& item : items) {
    const std::string data = item.deflate ? raw_deflate(item.content) : item.content;
    const std::uint32_t method = item.method.value_or(item.deflate ? 8 : 0);
    // The CRC covers the content before compression, also for deflated items.
    const std::uint32_t crc = item.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.content.data()), static_cast<uInt>(item.content.size()))));
    const std::uint32_t size = item.declared_size.value_or(static_cast<std::uint32_t>(item.content.size()));
    const auto offset = static_cast<std::uint32_t>(archive.size());
    // These fields have the same order in the local header and the directory entry, so one writer
    // keeps the two in agreement.
    const auto common = [&](std::string& out) {
      put16(out, 20);  // version needed
      put16(out, item.flags);
      put16(out, method);
      put16(out, 0);     // time
      put16(out, 0x21);  // date: 1980-01-01
      put32(out, crc);
      // The real stored length, even when other fields are overridden.
      put32(out, static_cast<std::uint32_t>(data.size()));
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(item.name.size()));
      put16(out, 0);  // extra field length
    };
    put32(archive, 0x04034b50);
    common(archive);
    archive += item.name;
    archive += data;

    put32(directory, 0x02014b50);
    // High byte the system, low byte the version: Unix gives 0x0314.
    put16(directory, static_cast<std::uint32_t>(item.system) << 8 | 20);
    common(directory);
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, item.external_attributes);
    put32(directory, offset);
    directory += item.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // Entries on this disk, then entries in total; there is one disk.
  put16(archive, static_cast<std::uint32_t>(items.size()));
  put16(archive, static_cast<std::uint32_t>(items.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

std::string macho(std::uint32_t cpu_type, std::uint32_t file_type, std::size_t size, std::uint32_t magic) {
  std::string bytes;
  put32(bytes, magic);
  put32(bytes, cpu_type);
  put32(bytes, 0);  // CPU subtype
  put32(bytes, file_type);
  bytes.resize(std::max<std::size_t>(size, 16), '\0');
  // A size below 16 cuts the header itself: 10 leaves the magic, the CPU type and two bytes.
  bytes.resize(size);
  // From byte 32, past the 64-bit header, comes a pattern: byte 32 is 224. Bytes 16 to 31 stay
  // zero.
  for (std::size_t i = 32; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

}  // namespace tessel::cli::testing
