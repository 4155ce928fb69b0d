#include "encode/png.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "byte_order.h"

namespace tessel::core::png {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxSide = 0x7fffffff;
constexpr std::size_t kMaxChunkLength = 0x7fffffff;
constexpr int kLevels = 13;  // libdeflate's levels 0 to 12

enum ColourType : std::uint8_t { Greyscale = 0, Truecolour = 2, Indexed = 3, GreyscaleAlpha = 4, TruecolourAlpha = 6 };

std::expected<void, ZevodonError> check_encodable(const Image& image) {
  if (bytes_per_sample(image.layout()) == 4)
    return std::unexpected(ZevodonError::image("PNG has no 32-bit float sample format"));
  if (image.width() == 0 || image.height() == 0)
    return std::unexpected(ZevodonError::image("PNG images need at least one pixel"));
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    return std::unexpected(ZevodonError::image("PNG sides are limited to 2147483647 pixels"));
  return {};
}

// Pixel i of an 8-bit image as packed RGBA, red in the lowest byte.
std::uint32_t packed_pixel(std::span<const std::uint8_t> samples, std::uint32_t channels, std::size_t i) {
  const std::uint8_t* p = samples.data() + i * channels;
  switch (channels) {
    case 1: return p[0] * 0x010101u | 0xff000000u;
    case 2: return p[0] * 0x010101u | std::uint32_t{p[1]} << 24;
    case 3: return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xff000000u;
    default: return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}

// The colours of a palette and the index of each, in an open-addressed table: at most 256 colours
// in 1,024 slots keeps every probe short.
class ColourIndex {
 public:
  static constexpr std::size_t kMaxColours = 256;

  // The colour's index, entering it when new; nullopt once a 257th colour turns up.
  std::optional<std::uint8_t> index_of(std::uint32_t colour) {
    std::size_t slot = (colour * 0x9e3779b1u) >> 22;
    while (true) {
      Slot& entry = slots_[slot];
      if (entry.used && entry.colour == colour) return entry.index;
      if (!entry.used) {
        if (colours_.size() == kMaxColours) return std::nullopt;
        entry = {colour, static_cast<std::uint8_t>(colours_.size()), true};
        colours_.push_back(colour);
        return entry.index;
      }
      slot = (slot + 1) % slots_.size();
    }
  }
  const std::vector<std::uint32_t>& colours() const { return colours_; }

 private:
  struct Slot {
    std::uint32_t colour = 0;
    std::uint8_t index = 0;
    bool used = false;
  };
  std::array<Slot, 1024> slots_{};
  std::vector<std::uint32_t> colours_;
};

// How the pixels are stored in the file. An 8-bit image is written in the smallest form that holds
// its pixels exactly: grey without alpha when every pixel is opaque grey, a palette when it has at
// most 256 colours and the palette costs less than it saves, else grey or truecolour, with alpha
// only when some pixel is not opaque. Deeper images keep their own layout.
struct Form {
  ColourType type = TruecolourAlpha;
  std::uint8_t depth = 8;
  std::size_t pixel_bytes = 4;
  std::vector<std::uint32_t> palette;  // packed RGBA, the entries with alpha below 255 first
  ColourIndex index;                   // colour to palette entry, when there is a palette
};

ColourType layout_type(PixelLayout layout) {
  switch (channel_count(layout)) {
    case 1: return Greyscale;
    case 2: return GreyscaleAlpha;
    case 3: return Truecolour;
    default: return TruecolourAlpha;
  }
}

Form as_laid_out(const Image& image) {
  Form form;
  form.type = layout_type(image.layout());
  form.depth = static_cast<std::uint8_t>(8 * bytes_per_sample(image.layout()));
  form.pixel_bytes = std::size_t{channel_count(image.layout())} * bytes_per_sample(image.layout());
  return form;
}

Form smallest_form(const Image& image) {
  if (bytes_per_sample(image.layout()) != 1 || image.layout() == PixelLayout::Grey8) return as_laid_out(image);
  const std::span<const std::uint8_t> samples = image.samples<std::uint8_t>();
  const std::uint32_t channels = channel_count(image.layout());
  const std::size_t pixels = image.pixel_count();
  bool opaque = true;
  bool grey = true;
  ColourIndex first_seen;
  bool few_colours = true;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t colour = packed_pixel(samples, channels, i);
    opaque = opaque && colour >= 0xff000000u;
    grey = grey && (colour & 0xff) == (colour >> 8 & 0xff) && (colour & 0xff) == (colour >> 16 & 0xff);
    few_colours = few_colours && first_seen.index_of(colour).has_value();
  }

  Form form;
  const std::size_t direct_bytes = (grey ? 1 : 3) + (opaque ? 0 : 1);
  const std::size_t palette_bytes = first_seen.colours().size() * (opaque ? 3 : 4);
  if (few_colours && !(grey && opaque) && palette_bytes < pixels * (direct_bytes - 1)) {
    form.type = Indexed;
    form.pixel_bytes = 1;
    form.palette = first_seen.colours();
    std::ranges::stable_partition(form.palette, [](std::uint32_t colour) { return colour < 0xff000000u; });
    for (std::uint32_t colour : form.palette) form.index.index_of(colour);
    return form;
  }
  form.type = grey ? (opaque ? Greyscale : GreyscaleAlpha) : (opaque ? Truecolour : TruecolourAlpha);
  form.pixel_bytes = direct_bytes;
  return form;
}

// One row of the image as the file stores it in `form`: 16-bit samples big-endian.
void row_bytes(const Image& image, Form& form, std::uint32_t y, std::span<std::uint8_t> out) {
  const std::uint32_t channels = channel_count(image.layout());
  const std::size_t width = image.width();
  if (bytes_per_sample(image.layout()) == 2) {
    const std::size_t samples = width * channels;
    const std::span<const std::uint16_t> row = image.samples<std::uint16_t>().subspan(y * samples, samples);
    for (std::size_t i = 0; i < samples; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(row[i] >> 8);
      out[2 * i + 1] = static_cast<std::uint8_t>(row[i]);
    }
    return;
  }
  const std::span<const std::uint8_t> row =
      image.samples<std::uint8_t>().subspan(y * width * channels, width * channels);
  if (form.pixel_bytes == channels && form.type != Indexed) {
    std::ranges::copy(row, out.begin());
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t colour = packed_pixel(row, channels, x);
    switch (form.type) {
      case Indexed: out[x] = *form.index.index_of(colour); break;
      case Greyscale: out[x] = static_cast<std::uint8_t>(colour); break;
      case GreyscaleAlpha:
        out[2 * x] = static_cast<std::uint8_t>(colour);
        out[2 * x + 1] = static_cast<std::uint8_t>(colour >> 24);
        break;
      case Truecolour:
        for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        break;
      case TruecolourAlpha:
        for (std::size_t c = 0; c < 4; ++c) out[4 * x + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        break;
    }
  }
}

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return left;
  return to_up <= to_up_left ? up : up_left;
}

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

template <Filter kind>
std::uint8_t predicted(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  if constexpr (kind == Sub) return left;
  if constexpr (kind == Up) return up;
  if constexpr (kind == Average) return static_cast<std::uint8_t>((left + up) / 2);
  if constexpr (kind == Paeth) return paeth(left, up, up_left);
  return 0;
}

// Writes the row under one filter and returns the sum of the filtered bytes taken as signed values,
// the usual measure of how well a row will compress.
template <Filter kind>
std::uint64_t filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                         std::size_t pixel_bytes, std::span<std::uint8_t> out) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const bool inside = i >= pixel_bytes;
    out[i] = static_cast<std::uint8_t>(
        row[i] - predicted<kind>(inside ? row[i - pixel_bytes] : 0, above[i], inside ? above[i - pixel_bytes] : 0));
    cost += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(out[i]))));
  }
  return cost;
}

// Every row preceded by its filter type byte, the filter chosen per row by the smallest cost.
std::vector<std::uint8_t> filtered_scanlines(const Image& image, Form& form) {
  const std::size_t pixel_bytes = form.pixel_bytes;
  const std::size_t stride = pixel_bytes * image.width();
  std::vector<std::uint8_t> out((stride + 1) * image.height());
  std::vector<std::uint8_t> above(stride, 0);
  std::vector<std::uint8_t> row(stride);
  std::vector<std::uint8_t> candidate(stride);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    row_bytes(image, form, y, row);
    std::uint8_t* line = out.data() + y * (stride + 1);
    std::span<std::uint8_t> best(line + 1, stride);
    line[0] = None;
    std::uint64_t best_cost = filter_row<None>(row, above, pixel_bytes, best);
    // Palette indices are labels, not quantities: predicting one from its neighbours only scatters
    // the repeats that deflate would find.
    if (form.type == Indexed) {
      std::swap(above, row);
      continue;
    }
    const auto consider = [&](Filter kind, std::uint64_t cost) {
      if (cost >= best_cost) return;
      best_cost = cost;
      line[0] = kind;
      std::ranges::copy(candidate, best.begin());
    };
    consider(Sub, filter_row<Sub>(row, above, pixel_bytes, candidate));
    consider(Up, filter_row<Up>(row, above, pixel_bytes, candidate));
    consider(Average, filter_row<Average>(row, above, pixel_bytes, candidate));
    consider(Paeth, filter_row<Paeth>(row, above, pixel_bytes, candidate));
    std::swap(above, row);
  }
  return out;
}

// Restores a filtered row in place from the restored row above it.
template <Filter kind>
void unfilter_row(std::span<std::uint8_t> row, std::span<const std::uint8_t> above, std::size_t pixel_bytes) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const bool inside = i >= pixel_bytes;
    row[i] = static_cast<std::uint8_t>(
        row[i] + predicted<kind>(inside ? row[i - pixel_bytes] : 0, above[i], inside ? above[i - pixel_bytes] : 0));
  }
}

// Turns filtered scanlines back into the plain rows, each under the None filter, in place: the
// second form the strong setting tries, with no second buffer as large as the image. Whether any
// row was filtered.
bool unfilter_scanlines(std::span<std::uint8_t> scanlines, std::size_t stride, std::size_t pixel_bytes) {
  bool changed = false;
  const std::vector<std::uint8_t> zeros(stride, 0);
  std::span<const std::uint8_t> above = zeros;
  for (std::size_t at = 0; at < scanlines.size(); at += stride + 1) {
    const std::span<std::uint8_t> row = scanlines.subspan(at + 1, stride);
    switch (scanlines[at]) {
      case Sub: unfilter_row<Sub>(row, above, pixel_bytes); break;
      case Up: unfilter_row<Up>(row, above, pixel_bytes); break;
      case Average: unfilter_row<Average>(row, above, pixel_bytes); break;
      case Paeth: unfilter_row<Paeth>(row, above, pixel_bytes); break;
      default: break;
    }
    changed = changed || scanlines[at] != None;
    scanlines[at] = None;
    above = row;
  }
  return changed;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Setting a compressor up costs more than many small images take to compress (the strong levels hold
// about 9 MB of match-finder state), and a compressor serves any number of streams, one at a time; so
// each thread keeps one per level.
libdeflate_compressor* compressor_for(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, kLevels> compressors;
  if (level < 0 || level >= kLevels) return nullptr;
  auto& compressor = compressors[static_cast<std::size_t>(level)];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

// Bytes the compressor may leave unused at the end of its buffer: a stream that reports no room
// needed more than the buffer less this margin.
constexpr std::size_t kOutputSlack = 64;

// A zlib stream in a buffer of its own. The buffer is left uninitialised: the compressor writes
// only what the stream needs, so room it never uses costs no zeroing and no memory pages.
struct Stream {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t size = 0;  // 0 when the stream did not fit its buffer
  std::span<const std::uint8_t> bytes() const { return {buffer.get(), size}; }
};

// The zlib stream of `data` if it fits in `room` bytes; a stream of size 0 when it does not.
std::expected<Stream, ZevodonError> zlib_stream_within(std::span<const std::uint8_t> data, int level,
                                                       std::size_t room) {
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor)
    return std::unexpected(ZevodonError::image(fmt::format("compression level {} is unavailable", level)));
  Stream out{std::make_unique_for_overwrite<std::uint8_t[]>(room), 0};
  out.size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.buffer.get(), room);
  return out;
}

// The zlib stream of `data`, in a buffer of the compressor's worst case.
std::expected<Stream, ZevodonError> zlib_stream(std::span<const std::uint8_t> data, int level) {
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor)
    return std::unexpected(ZevodonError::image(fmt::format("compression level {} is unavailable", level)));
  auto stream = zlib_stream_within(data, level, libdeflate_zlib_compress_bound(compressor, data.size()));
  if (stream && stream->size == 0)
    return std::unexpected(ZevodonError::image("the compressed image data did not fit its buffer"));
  return stream;
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  byte_order::append_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  byte_order::append_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The rows of an image, each behind its filter type byte, and the form they are stored in; all the
// encoder needs of the pixels.
struct Scanlines {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Form form;
  std::vector<std::uint8_t> bytes;

  std::size_t stride() const { return form.pixel_bytes * width; }
};

Scanlines scanlines_of(const Image& image, ColourForm wanted) {
  Scanlines rows{
      image.width(), image.height(), wanted == ColourForm::Smallest ? smallest_form(image) : as_laid_out(image), {}};
  rows.bytes = filtered_scanlines(image, rows.form);
  return rows;
}

std::vector<std::uint8_t> assemble(const Scanlines& rows, std::span<const std::uint8_t> stream) {
  const Form& form = rows.form;
  std::vector<std::uint8_t> header;
  byte_order::append_be32(header, rows.width);
  byte_order::append_be32(header, rows.height);
  header.push_back(form.depth);
  header.push_back(form.type);
  header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace

  std::vector<std::uint8_t> file(kSignature.begin(), kSignature.end());
  file.reserve(file.size() + 25 + 2 * 12 + 4 * form.palette.size() + stream.size() +
               12 * (stream.size() / kMaxChunkLength + 1) + 12);
  put_chunk(file, "IHDR", header);
  if (form.type == Indexed) {
    std::vector<std::uint8_t> colours;
    std::vector<std::uint8_t> alphas;
    for (std::uint32_t colour : form.palette) {
      for (int shift : {0, 8, 16}) colours.push_back(static_cast<std::uint8_t>(colour >> shift));
      if (colour < 0xff000000u) alphas.push_back(static_cast<std::uint8_t>(colour >> 24));
    }
    put_chunk(file, "PLTE", colours);
    // Entries past the last one listed here are opaque.
    if (!alphas.empty()) put_chunk(file, "tRNS", alphas);
  }
  do {
    const std::size_t length = std::min(stream.size(), kMaxChunkLength);
    put_chunk(file, "IDAT", stream.first(length));
    stream = stream.subspan(length);
  } while (!stream.empty());
  put_chunk(file, "IEND", {});
  return file;
}

// The shortest of the streams the two settings give, the fast one when a best one is no shorter. The
// best setting deflates the filtered rows and then the plain rows: where each row repeats the one
// above shifted sideways, as in crisp gradients, the plain rows keep that copy for deflate to find.
// Each stream so far bounds the room of the next: one that does not fit is not shorter.
std::expected<std::vector<std::uint8_t>, ZevodonError> smallest_file(Scanlines& rows) {
  auto fast = zlib_stream(rows.bytes, kFastLevel);
  if (!fast) return std::unexpected(fast.error());
  Stream shortest = std::move(*fast);
  const int level = best_level(rows.bytes.size());
  const auto keep_if_shorter = [&]() -> std::expected<void, ZevodonError> {
    auto best = zlib_stream_within(rows.bytes, level, shortest.size - 1 + kOutputSlack);
    if (!best) return std::unexpected(best.error());
    if (best->size != 0 && best->size < shortest.size) shortest = std::move(*best);
    return {};
  };
  if (auto filtered = keep_if_shorter(); !filtered) return std::unexpected(filtered.error());
  if (unfilter_scanlines(rows.bytes, rows.stride(), rows.form.pixel_bytes))
    if (auto plain = keep_if_shorter(); !plain) return std::unexpected(plain.error());
  return assemble(rows, shortest.bytes());
}

}  // namespace

int best_level(std::size_t scanline_bytes) {
  return scanline_bytes <= kSmallImageBytes ? kSmallImageLevel : kBestLevel;
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level, ColourForm wanted,
                                                                       RowFilter filter) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  Scanlines rows = scanlines_of(image, wanted);
  if (filter == RowFilter::None) unfilter_scanlines(rows.bytes, rows.stride(), rows.form.pixel_bytes);
  auto stream = zlib_stream(rows.bytes, level);
  if (!stream) return std::unexpected(stream.error());
  return assemble(rows, stream->bytes());
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image, ColourForm wanted) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  // Both settings start from the same filtered rows, so the filtering is done once.
  Scanlines rows = scanlines_of(image, wanted);
  return smallest_file(rows);
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(Image&& image, ColourForm wanted) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  Scanlines rows = scanlines_of(image, wanted);
  image = Image();  // the pixels are not needed while the rows are compressed
  return smallest_file(rows);
}

}  // namespace tessel::core::png
