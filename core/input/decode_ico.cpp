// ICO: our own reader of the icon container. The entry whose directory record promises the most
// pixels (then the most bits per pixel, then the first) is the image. PNG entries go to the PNG
// decoder; bitmap entries are given a BMP file header and go to the BMP decoder, and the entry's
// transparency mask is applied to those without an alpha channel.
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
constexpr std::size_t kBitmapHeader = 40;  // BITMAPINFOHEADER, the smallest header an icon bitmap has
// Enough of an entry for its bitmap header, or for a PNG signature and IHDR chunk.
constexpr std::size_t kEntryHead = kBitmapHeader;
constexpr std::size_t kBmpFileHeader = 14;
constexpr std::uint32_t kBitfields = 3;

ZevodonError failure(std::string_view message) { return ZevodonError::image(std::string(message)); }

using byte_order::load_le16;
using byte_order::load_le32;

std::int32_t load_le32_signed(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::int32_t>(load_le32(bytes, at));
}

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

// Where the parts of an icon bitmap lie. Its header gives twice the image height: the colour rows
// are followed by as many rows of the 1-bit transparency mask, both stored bottom row first.
struct Bitmap {
  Dimensions size;
  std::uint16_t bit_count = 0;
  std::uint64_t pixel_offset = 0;
  std::uint64_t mask_offset = 0;
  std::uint64_t mask_row_bytes = 0;
  std::uint64_t end = 0;  // the entry must reach this far
};

std::expected<Bitmap, ZevodonError> parse_bitmap(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBitmapHeader || load_le32(bytes, 0) < kBitmapHeader)
    return std::unexpected(failure("Unsupported ICO bitmap header"));
  const std::int32_t width = load_le32_signed(bytes, 4);
  const std::int32_t doubled_height = load_le32_signed(bytes, 8);
  if (width <= 0 || doubled_height <= 0) return std::unexpected(failure("Invalid ICO bitmap size"));
  Bitmap bitmap;
  bitmap.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(doubled_height / 2)};
  bitmap.bit_count = load_le16(bytes, 14);
  const std::uint32_t header_size = load_le32(bytes, 0);
  const std::uint32_t compression = load_le32(bytes, 16);
  const std::uint32_t colours_used = load_le32(bytes, 32);
  const std::uint64_t palette = colours_used ? colours_used : bitmap.bit_count <= 8 ? 1u << bitmap.bit_count : 0;
  const std::uint64_t masks = header_size == kBitmapHeader && compression == kBitfields ? 12 : 0;
  bitmap.pixel_offset = header_size + masks + palette * 4;
  const std::uint64_t colour_row_bytes = (std::uint64_t{bitmap.size.width} * bitmap.bit_count + 31) / 32 * 4;
  bitmap.mask_offset = bitmap.pixel_offset + colour_row_bytes * bitmap.size.height;
  bitmap.mask_row_bytes = (std::uint64_t{bitmap.size.width} + 31) / 32 * 4;
  bitmap.end =
      bitmap.bit_count < 32 ? bitmap.mask_offset + bitmap.mask_row_bytes * bitmap.size.height : bitmap.mask_offset;
  return bitmap;
}

// The bitmap as a BMP file: a file header in front, the halved height in the bitmap header.
std::vector<std::uint8_t> as_bmp_file(std::span<const std::uint8_t> entry, const Bitmap& bitmap) {
  std::vector<std::uint8_t> file(kBmpFileHeader + entry.size());
  file[0] = 'B';
  file[1] = 'M';
  byte_order::store_le(file, 2, static_cast<std::uint32_t>(file.size()), 4);
  byte_order::store_le(file, 10, static_cast<std::uint32_t>(kBmpFileHeader + bitmap.pixel_offset), 4);
  std::copy(entry.begin(), entry.end(), file.begin() + kBmpFileHeader);
  byte_order::store_le(file, kBmpFileHeader + 8, bitmap.size.height, 4);
  return file;
}

// Pixels whose mask bit is set are fully transparent.
void apply_mask(Image& rgba8, std::span<const std::uint8_t> entry, const Bitmap& bitmap) {
  auto samples = rgba8.samples<std::uint8_t>();
  for (std::uint32_t y = 0; y < bitmap.size.height; ++y) {
    const std::uint64_t row = bitmap.mask_offset + (bitmap.size.height - 1 - y) * bitmap.mask_row_bytes;
    for (std::uint32_t x = 0; x < bitmap.size.width; ++x)
      if (entry[row + x / 8] >> (7 - x % 8) & 1)
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * bitmap.size.width + x) * 4), 4, 0);
  }
}

DecodeLimits less(const DecodeLimits& limits, std::uint64_t held) {
  return {limits.max_width, limits.max_height, limits.max_alloc - std::min(held, limits.max_alloc)};
}

std::expected<Image, ZevodonError> decode_bitmap(std::span<const std::uint8_t> entry, const DecodeLimits& limits) {
  const auto bitmap = parse_bitmap(entry);
  if (!bitmap) return std::unexpected(bitmap.error());
  const bool masked = bitmap->bit_count < 32;
  if (auto fits = check_decode(limits, bitmap->size, masked ? 4 : 0, entry.size() * 2); !fits)
    return std::unexpected(fits.error());
  const std::uint64_t rgba_bytes = masked ? std::uint64_t{bitmap->size.width} * bitmap->size.height * 4 : 0;
  if (bitmap->end > entry.size()) return std::unexpected(failure("The ICO bitmap ends early"));

  const auto bmp = as_bmp_file(entry, *bitmap);
  const FilePtr stream = open_memory(bmp);
  if (!stream) return std::unexpected(failure("Cannot read the ICO bitmap"));
  auto image = decode_bmp(stream.get(), less(limits, entry.size() + bmp.size() + rgba_bytes));
  if (!image || !masked) return image;
  Image rgba = image->to_rgba8();
  apply_mask(rgba, entry, *bitmap);
  return rgba;
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_ico(std::FILE* file) {
  const auto entry = largest_entry(file);
  if (!entry) return std::unexpected(entry.error());
  const auto head = read_entry(file, *entry, std::min<std::size_t>(entry->size, kEntryHead));
  if (!head) return std::unexpected(head.error());
  if (!is_png(*head)) {
    const auto bitmap = parse_bitmap(*head);
    if (!bitmap) return std::unexpected(bitmap.error());
    return bitmap->size;
  }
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
  if (!is_png(*bytes)) return decode_bitmap(*bytes, limits);
  const FilePtr stream = open_memory(*bytes);
  if (!stream) return std::unexpected(failure("Cannot read the ICO image"));
  return decode_png(stream.get(), less(limits, bytes->size()));
}

}  // namespace tessel::core::raster_codec
