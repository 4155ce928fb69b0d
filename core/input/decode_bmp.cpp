// BMP: our own reader of Windows and OS/2 bitmaps, which also reads the bitmaps inside ICO entries.
//
// Headers: the OS/2 1.x core header (12 bytes), Windows' info header (40) and its V2 (52), V3 (56),
// V4 (108) and V5 (124) extensions, and the OS/2 2.x header (64, or any shorter length from 16 bytes,
// whose missing fields read as zero). Pixels: palettes of 1, 2, 4 and 8 bits, direct colour of 16, 24
// and 32 bits through bit fields (5-5-5 and 8-8-8 without alpha unless the file gives masks), RLE8
// and RLE4. Colour spaces and embedded profiles are ignored: every file is taken as sRGB.
//
// Choices where files disagree with their own header:
// - An index past the palette is black, as browsers show it (Pillow shows grey level `index`, from the
//   default palette it pads with).
// - A palette longer than 2^bits, or reaching into the pixel data, is cut; the pixel data's offset
//   from the file header rules. An offset of 0 puts the pixels right after the palette.
// - RLE runs, absolute runs and deltas that reach past the row or the image are clipped: the codes
//   are still read, the pixels outside the image are dropped, and decoding ends once the position
//   passes the last row. Pixels no code paints stay transparent black, so such files come out RGBA.
//   (Pillow paints them with palette entry 0.)
// - A run of data ends early: refused, unless the codes have already reached the end of the last row.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "input/raster_codec.h"
#include "saturating.h"

namespace tessel::core::raster_codec {
namespace {

using byte_order::load_le16;
using byte_order::load_le32;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kV2HeaderBytes = 52;  // adds the colour masks
constexpr std::uint32_t kV3HeaderBytes = 56;  // adds the alpha mask
constexpr std::uint32_t kV4HeaderBytes = 108;
constexpr std::uint32_t kV5HeaderBytes = 124;  // the largest
constexpr std::uint32_t kShortestOs2HeaderBytes = 16;
constexpr std::uint32_t kOs2HeaderBytes = 64;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

ZevodonError failure(std::string message) { return ZevodonError::image(std::move(message)); }
ZevodonError truncated() { return failure("The BMP data ends before its last pixel"); }

// Where the bitmap comes from. An icon's bitmap has no file header, its pixels follow the palette,
// its height counts the transparency mask's rows too, and its 32-bit pixels carry alpha.
enum class Container { File, Icon };

// The stream from where the reader started, counting what has been consumed so that offsets from
// the start of the bitmap can be reached and the bytes left are known before anything is allocated.
class Source {
 public:
  static std::expected<Source, ZevodonError> open(std::FILE* file) {
    const off_t start = ::ftello(file);
    if (start < 0 || ::fseeko(file, 0, SEEK_END) != 0) return std::unexpected(failure("Cannot read the BMP data"));
    const off_t end = ::ftello(file);
    if (end < start || ::fseeko(file, start, SEEK_SET) != 0)
      return std::unexpected(failure("Cannot read the BMP data"));
    return Source(file, static_cast<std::uint64_t>(end - start));
  }

  bool read(std::span<std::uint8_t> into) {
    const std::size_t count = std::fread(into.data(), 1, into.size(), file_);
    position_ += count;
    return count == into.size();
  }
  // The next byte, or nothing at the end of the data.
  std::optional<std::uint8_t> byte() {
    const int value = getc_unlocked(file_);
    if (value == EOF) return std::nullopt;
    ++position_;
    return static_cast<std::uint8_t>(value);
  }
  // Forward only, and only within the data.
  bool skip_to(std::uint64_t offset) {
    if (offset < position_ || offset > length_) return false;
    if (offset == position_) return true;
    if (::fseeko(file_, static_cast<off_t>(offset - position_), SEEK_CUR) != 0) return false;
    position_ = offset;
    return true;
  }
  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return length_ - std::min(position_, length_); }

 private:
  Source(std::FILE* file, std::uint64_t length) : file_(file), length_(length) {}

  std::FILE* file_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// The info header as stored; fields a short header does not reach are zero.
struct Header {
  std::uint32_t bytes = 0;
  bool os2 = false;  // OS/2 2.x, whose compression values 3 and 4 mean other things
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative when the rows are stored top row first
  std::uint16_t bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::size_t masks_held = 0;            // how many of them the header holds
};

bool is_windows_header(std::uint32_t bytes) {
  return bytes == kInfoHeaderBytes || bytes == kV2HeaderBytes || bytes == kV3HeaderBytes || bytes == kV4HeaderBytes ||
         bytes == kV5HeaderBytes;
}

std::expected<Header, ZevodonError> read_info_header(Source& source) {
  std::array<std::uint8_t, kV5HeaderBytes> stored{};
  if (!source.read(std::span(stored).first(4))) return std::unexpected(failure("The BMP file ends inside its header"));
  Header header;
  header.bytes = load_le32(stored, 0);
  header.os2 =
      !is_windows_header(header.bytes) && header.bytes >= kShortestOs2HeaderBytes && header.bytes <= kOs2HeaderBytes;
  if (header.bytes != kCoreHeaderBytes && !header.os2 && !is_windows_header(header.bytes))
    return std::unexpected(failure(fmt::format("BMP header size {} is not supported", header.bytes)));
  if (!source.read(std::span(stored).subspan(4, header.bytes - 4)))
    return std::unexpected(failure("The BMP file ends inside its header"));
  if (header.bytes == kCoreHeaderBytes) {
    header.width = load_le16(stored, 4);
    header.height = load_le16(stored, 6);
    header.bits = load_le16(stored, 10);
    return header;
  }
  header.width = static_cast<std::int32_t>(load_le32(stored, 4));
  header.height = static_cast<std::int32_t>(load_le32(stored, 8));
  header.bits = load_le16(stored, 14);
  header.compression = load_le32(stored, 16);
  header.colours_used = load_le32(stored, 32);
  if (!header.os2) {
    header.masks_held = header.bytes >= kV3HeaderBytes ? 4 : header.bytes >= kV2HeaderBytes ? 3 : 0;
    for (std::size_t i = 0; i < header.masks_held; ++i) header.masks[i] = load_le32(stored, 40 + 4 * i);
  }
  return header;
}

std::string unsupported_compression(const Header& header) {
  if (header.os2) {
    const std::string_view name = header.compression == 3 ? "Huffman 1D" : header.compression == 4 ? "RLE24" : "";
    if (!name.empty()) return fmt::format("OS/2 BMP compression {} ({}) is not supported", header.compression, name);
  }
  constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
      {4, "JPEG"}, {5, "PNG"}, {11, "CMYK"}, {12, "CMYK RLE8"}, {13, "CMYK RLE4"}};
  for (const auto& [value, name] : kNames)
    if (value == header.compression) return fmt::format("BMP compression {} ({}) is not supported", value, name);
  return fmt::format("BMP compression {} is not supported", header.compression);
}

enum class Encoding { Rows, Rle8, Rle4 };

// What the header says about the pixels, checked.
struct Format {
  Dimensions size;
  bool top_down = false;
  std::uint16_t bits = 0;
  Encoding encoding = Encoding::Rows;
  bool bit_fields = false;
  std::size_t masks_after_header = 0;  // bytes of masks that follow a header too short to hold them
  std::size_t palette_entry_bytes = 4;
  std::uint64_t palette_entries = 0;  // the colour table as the header gives it

  // Bytes per stored row, padded to 4; 64-bit because width × bits may not fit in 32.
  std::uint64_t stride() const { return (std::uint64_t{size.width} * bits + 31) / 32 * 4; }
  std::size_t used_palette_entries() const {
    return bits <= 8 ? static_cast<std::size_t>(std::min<std::uint64_t>(palette_entries, 1u << bits)) : 0;
  }
};

std::expected<Format, ZevodonError> describe(const Header& header, Container container) {
  if (header.width < 1)
    return std::unexpected(failure(fmt::format("The BMP width must be at least 1, not {}", header.width)));
  if (header.height == 0) return std::unexpected(failure("The BMP height must not be 0"));
  const std::uint32_t compression = header.compression;
  const bool os2_only = header.os2 && (compression == 3 || compression == 4);
  if (os2_only || (compression != kRgb && compression != kRle8 && compression != kRle4 && compression != kBitFields &&
                   compression != kAlphaBitFields))
    return std::unexpected(failure(unsupported_compression(header)));
  constexpr std::uint16_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
  if (std::ranges::find(kDepths, header.bits) == std::end(kDepths))
    return std::unexpected(failure(fmt::format("BMP bit depth {} is not supported", header.bits)));
  const std::uint16_t rle_bits = compression == kRle8 ? 8 : compression == kRle4 ? 4 : 0;
  if (rle_bits && header.bits != rle_bits)
    return std::unexpected(failure(fmt::format("BMP compression {} (RLE{}) needs {} bits per pixel, not {}",
                                               compression, rle_bits, rle_bits, header.bits)));
  const bool bit_fields = compression == kBitFields || compression == kAlphaBitFields;
  if (bit_fields && header.bits < 16)
    return std::unexpected(
        failure(fmt::format("BMP bit fields need 16, 24 or 32 bits per pixel, not {}", header.bits)));
  const bool rle = rle_bits != 0;
  // Deltas and ends of line only move towards the top, so RLE rows can only be stored bottom-up.
  if (rle && header.height < 0) return std::unexpected(failure("RLE-compressed BMP rows can not be stored top-down"));
  if (rle && container == Container::Icon)
    return std::unexpected(failure("RLE-compressed ICO bitmaps are not supported"));

  Format format;
  format.size = {static_cast<std::uint32_t>(header.width), static_cast<std::uint32_t>(std::abs(header.height))};
  format.top_down = header.height < 0;
  format.bits = header.bits;
  format.encoding = compression == kRle8 ? Encoding::Rle8 : compression == kRle4 ? Encoding::Rle4 : Encoding::Rows;
  format.bit_fields = bit_fields;
  if (bit_fields && header.masks_held == 0) format.masks_after_header = compression == kAlphaBitFields ? 16 : 12;
  format.palette_entry_bytes = header.bytes == kCoreHeaderBytes ? 3 : 4;
  // A table may precede even direct-colour pixels when the header counts its colours.
  format.palette_entries = header.colours_used ? header.colours_used : header.bits <= 8 ? 1u << header.bits : 0;
  return format;
}

// One field of a direct-colour pixel, scaled to 8 bits; a field of no bits reads 0.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t top = 0;  // the field's largest value

  // The mask must be one run of bits within the pixel.
  static std::expected<Channel, ZevodonError> of(std::uint32_t mask, std::uint16_t bits) {
    if (mask == 0) return Channel{};
    const int shift = std::countr_zero(mask);
    const std::uint64_t run = std::uint64_t{mask} >> shift;
    if ((run & (run + 1)) != 0)
      return std::unexpected(failure(fmt::format("The BMP bit field mask 0x{:X} is not one run of bits", mask)));
    if (bits < 32 && mask >> bits != 0)
      return std::unexpected(failure(fmt::format("The BMP bit field mask 0x{:X} does not fit in {} bits", mask, bits)));
    return Channel{mask, shift, static_cast<std::uint32_t>(run)};
  }
  // value × 255 / top rounded down, as Pillow scales its 5- and 6-bit fields: 0 stays 0, the top is 255.
  std::uint8_t level(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    if (top == 255 || top == 0) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / top);
  }
};

using Colour = std::array<std::uint8_t, 3>;

// How stored pixels become samples: through the palette (zero-filled, so that an index past the
// colours read is black) or through the colour masks.
struct Pixels {
  std::uint16_t bits = 0;
  std::array<Colour, 256> palette{};
  std::array<Channel, 4> channels{};  // red, green, blue, alpha

  bool has_alpha() const { return channels[3].mask != 0; }
};

// The masks (from the header or after it) and the palette, which stops where the pixels start.
std::expected<Pixels, ZevodonError> read_tables(Source& source, const Header& header, const Format& format,
                                                Container container, std::uint64_t pixel_offset) {
  Pixels pixels;
  pixels.bits = format.bits;
  std::array<std::uint32_t, 4> masks = header.masks;
  if (format.masks_after_header) {
    std::array<std::uint8_t, 16> stored{};
    if (!source.read(std::span(stored).first(format.masks_after_header)))
      return std::unexpected(failure("The BMP file ends inside its header"));
    for (std::size_t i = 0; i < format.masks_after_header / 4; ++i) masks[i] = load_le32(stored, 4 * i);
  }
  if (!format.bit_fields) {
    const bool icon_alpha = container == Container::Icon && format.bits == 32;
    masks = format.bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x3E0, 0x1F, 0}
                              : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, icon_alpha ? 0xFF000000 : 0};
  }
  if (format.bits > 8)
    for (std::size_t i = 0; i < masks.size(); ++i) {
      const auto channel = Channel::of(masks[i], format.bits);
      if (!channel) return std::unexpected(channel.error());
      pixels.channels[i] = *channel;
    }

  if (pixel_offset < source.position()) return std::unexpected(failure("The BMP pixel data starts inside its header"));
  const std::size_t entries = static_cast<std::size_t>(std::min<std::uint64_t>(
      format.used_palette_entries(), (pixel_offset - source.position()) / format.palette_entry_bytes));
  std::array<std::uint8_t, 256 * 4> stored{};
  const auto table = std::span(stored).first(entries * format.palette_entry_bytes);
  if (!source.read(table)) return std::unexpected(failure("The BMP file ends inside its palette"));
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = i * format.palette_entry_bytes;
    pixels.palette[i] = {table[at + 2], table[at + 1], table[at]};  // stored blue, green, red
  }
  if (!source.skip_to(pixel_offset)) return std::unexpected(truncated());
  return pixels;
}

// One stored row into `out`, 3 or 4 samples per pixel; pixels without alpha are opaque.
void decode_row(std::span<const std::uint8_t> row, const Pixels& pixels, std::span<std::uint8_t> out,
                std::size_t channels) {
  const std::size_t width = out.size() / channels;
  std::uint8_t* sample = out.data();
  if (pixels.bits <= 8) {
    const std::size_t per_byte = 8 / pixels.bits;
    const unsigned largest = (1u << pixels.bits) - 1;
    for (std::size_t x = 0; x < width; ++x, sample += channels) {
      // The leftmost pixel is in the highest bits.
      const unsigned shift = 8 - pixels.bits * static_cast<unsigned>(x % per_byte + 1);
      std::copy_n(pixels.palette[row[x / per_byte] >> shift & largest].begin(), 3, sample);
      if (channels == 4) sample[3] = 255;
    }
    return;
  }
  const std::size_t bytes = pixels.bits / 8;
  const bool alpha = pixels.has_alpha();
  for (std::size_t x = 0; x < width; ++x, sample += channels) {
    const auto pixel = static_cast<std::uint32_t>(byte_order::load_le(row, x * bytes, bytes));
    for (std::size_t c = 0; c < 3; ++c) sample[c] = pixels.channels[c].level(pixel);
    if (channels == 4) sample[3] = alpha ? pixels.channels[3].level(pixel) : 255;
  }
}

// Every stored row, in whichever order the file keeps them; the caller has checked that they are there.
std::expected<void, ZevodonError> decode_rows(Source& source, const Format& format, const Pixels& pixels,
                                              Image& image) {
  std::vector<std::uint8_t> row(format.stride());
  const std::size_t channels = channel_count(image.layout());
  const std::size_t out_row = std::size_t{format.size.width} * channels;
  auto samples = image.samples<std::uint8_t>();
  for (std::uint32_t stored = 0; stored < format.size.height; ++stored) {
    if (!source.read(row)) return std::unexpected(truncated());
    const std::uint32_t y = format.top_down ? stored : format.size.height - 1 - stored;
    decode_row(row, pixels, samples.subspan(y * out_row, out_row), channels);
  }
  return {};
}

// Where RLE codes paint: x along the row, y counting stored rows from the bottom. The position only
// moves forward, so each pixel is painted at most once, and a run paints no further than its row.
class RleCanvas {
 public:
  RleCanvas(Image& rgba8, const Pixels& pixels) : image_(rgba8), pixels_(pixels) {}

  bool past_last_row() const { return y_ >= image_.height(); }
  // Whether the codes so far reach the end of the last row, so that no pixel is missing.
  bool reached_end() const { return past_last_row() || (y_ + 1 == image_.height() && x_ == image_.width()); }
  bool painted_everything() const { return painted_ == image_.pixel_count(); }
  std::uint32_t room() const { return image_.width() - x_; }

  void paint(std::uint8_t index, std::uint32_t count) {
    const std::uint32_t inside = std::min(count, room());
    const std::size_t row = std::size_t{image_.height() - 1 - y_} * image_.width();
    std::uint8_t* sample = image_.samples<std::uint8_t>().data() + (row + x_) * 4;
    for (std::uint32_t i = 0; i < inside; ++i, sample += 4) {
      std::copy_n(pixels_.palette[index].begin(), 3, sample);
      sample[3] = 255;
    }
    x_ += inside;
    painted_ += inside;
  }
  void end_line() {
    x_ = 0;
    ++y_;
  }
  void move(std::uint8_t right, std::uint8_t up) {
    x_ += std::min<std::uint32_t>(right, room());
    y_ = std::min(y_ + up, image_.height());
  }

 private:
  Image& image_;
  const Pixels& pixels_;
  std::uint32_t x_ = 0;
  std::uint32_t y_ = 0;
  std::uint64_t painted_ = 0;
};

// Codes are read two bytes at a time until the end-of-bitmap code or until the position passes the
// last row, so the work is bounded by the data and each pixel is painted once at most.
std::expected<void, ZevodonError> decode_rle(Source& source, RleCanvas& canvas, Encoding encoding) {
  const bool four_bit = encoding == Encoding::Rle4;
  const auto ran_out = [&canvas]() -> std::expected<void, ZevodonError> {
    if (canvas.reached_end()) return {};
    return std::unexpected(truncated());
  };
  while (!canvas.past_last_row()) {
    const auto count = source.byte();
    const auto value = source.byte();
    if (!count || !value) return ran_out();
    if (*count > 0) {
      if (!four_bit) {
        canvas.paint(*value, *count);
        continue;
      }
      // The byte's two nibbles alternate, high first.
      for (std::uint32_t i = 0, end = std::min<std::uint32_t>(*count, canvas.room()); i < end; ++i)
        canvas.paint(i % 2 ? *value & 0x0F : *value >> 4, 1);
      continue;
    }
    switch (*value) {
      case 0: canvas.end_line(); break;
      case 1: return {};
      case 2: {
        const auto right = source.byte();
        const auto up = source.byte();
        if (!up) return ran_out();
        canvas.move(*right, *up);
        break;
      }
      default: {  // that many pixels stored as they are, padded to a whole number of 16-bit words
        const std::uint32_t pixels = *value;
        const std::uint32_t bytes = four_bit ? (pixels + 1) / 2 : pixels;
        for (std::uint32_t i = 0; i < bytes; ++i) {
          const auto stored = source.byte();
          if (!stored) return ran_out();
          if (!four_bit) {
            canvas.paint(*stored, 1);
            continue;
          }
          canvas.paint(*stored >> 4, 1);
          if (2 * i + 1 < pixels) canvas.paint(*stored & 0x0F, 1);
        }
        if (bytes % 2) source.byte();
      }
    }
  }
  return {};
}

Image without_alpha(const Image& rgba8) {
  Image rgb(rgba8.width(), rgba8.height(), PixelLayout::Rgb8);
  const auto from = rgba8.samples<std::uint8_t>();
  auto to = rgb.samples<std::uint8_t>();
  for (std::size_t i = 0, j = 0; i < from.size(); i += 4, j += 3) std::copy_n(from.begin() + i, 3, to.begin() + j);
  return rgb;
}

// The file header's offset of the pixel data (0 when the file leaves it out).
std::expected<std::uint32_t, ZevodonError> read_file_header(Source& source) {
  std::array<std::uint8_t, kFileHeaderBytes> stored{};
  const bool whole = source.read(stored);
  const std::string_view signature(reinterpret_cast<const char*>(stored.data()), 2);
  if (signature != "BM") {
    constexpr std::pair<std::string_view, std::string_view> kOs2Files[] = {
        {"BA", "bitmap array"}, {"CI", "colour icon"}, {"CP", "colour pointer"}, {"IC", "icon"}, {"PT", "pointer"}};
    for (const auto& [tag, what] : kOs2Files)
      if (signature == tag)
        return std::unexpected(failure(fmt::format("OS/2 {} files (\"{}\") are not supported", what, tag)));
    return std::unexpected(failure("Not a BMP file"));
  }
  if (!whole) return std::unexpected(failure("The BMP file ends inside its header"));
  return load_le32(stored, 10);
}

struct FileHeaders {
  Header header;
  Format format;
  std::uint32_t pixel_offset = 0;
};

std::expected<FileHeaders, ZevodonError> read_headers(Source& source) {
  const auto pixel_offset = read_file_header(source);
  if (!pixel_offset) return std::unexpected(pixel_offset.error());
  const auto header = read_info_header(source);
  if (!header) return std::unexpected(header.error());
  const auto format = describe(*header, Container::File);
  if (!format) return std::unexpected(format.error());
  return FileHeaders{*header, *format, *pixel_offset};
}

// An icon's header gives the height of the colour rows and the mask rows together.
std::expected<Dimensions, ZevodonError> icon_size(std::int64_t width, std::int64_t doubled_height) {
  if (width < 1 || doubled_height < 2) return std::unexpected(failure("Invalid ICO bitmap size"));
  return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(doubled_height / 2)};
}

// Pixels whose mask bit is set are fully transparent.
std::expected<void, ZevodonError> apply_mask(Source& source, Image& rgba8) {
  std::vector<std::uint8_t> row((std::size_t{rgba8.width()} + 31) / 32 * 4);
  auto samples = rgba8.samples<std::uint8_t>();
  for (std::uint32_t stored = 0; stored < rgba8.height(); ++stored) {
    if (!source.read(row)) return std::unexpected(failure("The ICO bitmap ends early"));
    const std::size_t start = std::size_t{rgba8.height() - 1 - stored} * rgba8.width();
    for (std::uint32_t x = 0; x < rgba8.width(); ++x)
      if (row[x / 8] >> (7 - x % 8) & 1)
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>((start + x) * 4), 4, 0);
  }
  return {};
}

// Icons written without alpha leave the fourth byte of their 32-bit pixels 0; they are opaque.
void make_opaque_when_alpha_is_unused(Image& rgba8) {
  auto samples = rgba8.samples<std::uint8_t>();
  for (std::size_t i = 3; i < samples.size(); i += 4)
    if (samples[i] != 0) return;
  for (std::size_t i = 3; i < samples.size(); i += 4) samples[i] = 255;
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_bmp(std::FILE* file) {
  auto source = Source::open(file);
  if (!source) return std::unexpected(source.error());
  const auto headers = read_headers(*source);
  if (!headers) return std::unexpected(headers.error());
  return headers->format.size;
}

std::expected<Image, ZevodonError> decode_bmp(std::FILE* file, const DecodeLimits& limits) {
  auto source = Source::open(file);
  if (!source) return std::unexpected(source.error());
  const auto headers = read_headers(*source);
  if (!headers) return std::unexpected(headers.error());
  const Format& format = headers->format;
  const std::uint64_t packed_offset =
      source->position() + format.masks_after_header + format.palette_entries * format.palette_entry_bytes;
  const auto pixels = read_tables(*source, headers->header, format, Container::File,
                                  headers->pixel_offset ? std::uint64_t{headers->pixel_offset} : packed_offset);
  if (!pixels) return std::unexpected(pixels.error());

  if (format.encoding != Encoding::Rows) {
    // Painted into RGBA, then copied to RGB when every pixel was painted.
    if (auto fits = check_decode(limits, format.size, 4 + 3, 0); !fits) return std::unexpected(fits.error());
    Image canvas_image(format.size.width, format.size.height, PixelLayout::Rgba8);
    RleCanvas canvas(canvas_image, *pixels);
    if (auto decoded = decode_rle(*source, canvas, format.encoding); !decoded) return std::unexpected(decoded.error());
    if (canvas.painted_everything()) return without_alpha(canvas_image);
    return canvas_image;
  }
  const bool alpha = pixels->has_alpha();
  if (auto fits = check_decode(limits, format.size, alpha ? 4 : 3, format.stride()); !fits)
    return std::unexpected(fits.error());
  if (source->remaining() < saturating::multiply(format.stride(), format.size.height))
    return std::unexpected(truncated());
  Image image(format.size.width, format.size.height, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  if (auto decoded = decode_rows(*source, format, *pixels, image); !decoded) return std::unexpected(decoded.error());
  return image;
}

std::expected<Dimensions, ZevodonError> probe_icon_bitmap(std::span<const std::uint8_t> head) {
  if (head.size() < kInfoHeaderBytes || load_le32(head, 0) < kInfoHeaderBytes)
    return std::unexpected(failure("Unsupported ICO bitmap header"));
  return icon_size(static_cast<std::int32_t>(load_le32(head, 4)), static_cast<std::int32_t>(load_le32(head, 8)));
}

std::expected<Image, ZevodonError> decode_icon_bitmap(std::span<const std::uint8_t> entry, const DecodeLimits& limits) {
  const FilePtr stream = open_memory(entry);
  if (!stream) return std::unexpected(failure("Cannot read the ICO bitmap"));
  auto source = Source::open(stream.get());
  if (!source) return std::unexpected(source.error());
  auto header = read_info_header(*source);
  if (!header) return std::unexpected(header.error());
  if (header->bytes < kInfoHeaderBytes) return std::unexpected(failure("Unsupported ICO bitmap header"));
  const auto size = icon_size(header->width, header->height);
  if (!size) return std::unexpected(size.error());
  header->height = size->height;
  const auto format = describe(*header, Container::Icon);
  if (!format) return std::unexpected(format.error());
  const std::uint64_t pixel_offset = header->bytes + format->masks_after_header + format->palette_entries * 4;
  const auto pixels = read_tables(*source, *header, *format, Container::Icon, pixel_offset);
  if (!pixels) return std::unexpected(pixels.error());

  const bool masked = !pixels->has_alpha();
  const std::uint64_t mask_stride = (std::uint64_t{size->width} + 31) / 32 * 4;
  if (auto fits = check_decode(limits, *size, 4, format->stride() + mask_stride); !fits)
    return std::unexpected(fits.error());
  const std::uint64_t row_bytes = format->stride() + (masked ? mask_stride : 0);
  if (source->remaining() < saturating::multiply(row_bytes, size->height))
    return std::unexpected(failure("The ICO bitmap ends early"));
  Image image(size->width, size->height, PixelLayout::Rgba8);
  if (auto decoded = decode_rows(*source, *format, *pixels, image); !decoded) return std::unexpected(decoded.error());
  if (!masked) {
    make_opaque_when_alpha_is_unused(image);
    return image;
  }
  if (auto applied = apply_mask(*source, image); !applied) return std::unexpected(applied.error());
  return image;
}

}  // namespace tessel::core::raster_codec
