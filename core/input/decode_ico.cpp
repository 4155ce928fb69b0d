// ICO: our own reader of the icon container. The entry whose directory record promises the most
// pixels (then the most bits per pixel, then the first) is the image. PNG entries go to the PNG
// decoder, bitmap entries to the BMP reader (decode_icon_bitmap), which also applies their mask.
#include <algorithm>
#include <array>
#include <cstring>

#include "byte_order.h"
#include "input/raster_codec.h"

namespace tessel::core::raster_codec {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
// Enough of an entry for the smallest bitmap header an icon has (BITMAPINFOHEADER), or for a PNG
// signature and IHDR chunk.
constexpr std::size_t kEntryHead = 40;

ZevodonError failure(std::string_view message) { return ZevodonError::image(std::string(message)); }

using byte_order::load_le16;
using byte_order::load_le32;

bool read_exactly(std::FILE* file, std::span<std::uint8_t> into) {
  return std::fread(into.data(), 1, into.size(), file) == into.size();
}

struct Entry {
  std::uint64_t pixels = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

std::expected<Entry, ZevodonError> largest_entry(std::FILE* file) {
  std::array<std::uint8_t, kDirectoryHeader> header{};
  if (!read_exactly(file, header) || load_le16(header, 0) != 0 || load_le16(header, 2) != 1)
    return std::unexpected(failure("Not an ICO file"));
  const std::uint16_t count = load_le16(header, 4);
  if (count == 0) return std::unexpected(failure("The ICO file holds no images"));
  std::vector<std::uint8_t> directory(std::size_t{count} * kDirectoryEntry);
  if (!read_exactly(file, directory)) return std::unexpected(failure("The ICO directory ends early"));
  std::optional<Entry> best;
  for (std::size_t at = 0; at < directory.size(); at += kDirectoryEntry) {
    // A side of 0 in the directory stands for 256.
    const std::uint32_t width = directory[at] ? directory[at] : 256;
    const std::uint32_t height = directory[at + 1] ? directory[at + 1] : 256;
    const Entry entry{std::uint64_t{width} * height, load_le16(directory, at + 6), load_le32(directory, at + 8),
                      load_le32(directory, at + 12)};
    if (!best || entry.pixels > best->pixels || (entry.pixels == best->pixels && entry.bit_count > best->bit_count))
      best = entry;
  }
  if (best->size == 0) return std::unexpected(failure("The ICO image is empty"));
  return *best;
}

// The first `length` bytes of the entry, which must lie within the file.
std::expected<std::vector<std::uint8_t>, ZevodonError> read_entry(std::FILE* file, const Entry& entry,
                                                                  std::size_t length) {
  if (::fseeko(file, 0, SEEK_END) != 0) return std::unexpected(failure("Cannot read the ICO file"));
  const off_t file_length = ::ftello(file);
  if (file_length < 0 || std::uint64_t{entry.offset} + length > static_cast<std::uint64_t>(file_length))
    return std::unexpected(failure("The ICO image lies beyond the end of the file"));
  std::vector<std::uint8_t> bytes(length);
  if (::fseeko(file, entry.offset, SEEK_SET) != 0 || !read_exactly(file, bytes))
    return std::unexpected(failure("Cannot read the ICO image"));
  return bytes;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

DecodeLimits less(const DecodeLimits& limits, std::uint64_t held) {
  return {limits.max_width, limits.max_height, limits.max_alloc - std::min(held, limits.max_alloc)};
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_ico(std::FILE* file) {
  const auto entry = largest_entry(file);
  if (!entry) return std::unexpected(entry.error());
  const auto head = read_entry(file, *entry, std::min<std::size_t>(entry->size, kEntryHead));
  if (!head) return std::unexpected(head.error());
  if (!is_png(*head)) return probe_icon_bitmap(*head);
  const FilePtr stream = open_memory(*head);
  if (!stream) return std::unexpected(failure("Cannot read the ICO image"));
  return probe_png(stream.get());
}

std::expected<Image, ZevodonError> decode_ico(std::FILE* file, const DecodeLimits& limits) {
  const auto entry = largest_entry(file);
  if (!entry) return std::unexpected(entry.error());
  if (auto fits = check_decode(limits, {}, 0, entry->size); !fits) return std::unexpected(fits.error());
  const auto bytes = read_entry(file, *entry, entry->size);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_png(*bytes)) return decode_icon_bitmap(*bytes, less(limits, bytes->size()));
  const FilePtr stream = open_memory(*bytes);
  if (!stream) return std::unexpected(failure("Cannot read the ICO image"));
  return decode_png(stream.get(), less(limits, bytes->size()));
}

}  // namespace tessel::core::raster_codec
