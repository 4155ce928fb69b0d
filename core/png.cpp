/*
 * Turns an image into a complete PNG file in memory. The image is first checked against what the
 * format can hold; then each row is serialised, filtered against the row above and prefixed with
 * its filter type. These scanlines are deflated into one zlib stream, which is wrapped in chunks
 * behind the signature and header. Trying both compression settings reuses the same scanlines and
 * keeps the shorter stream. Only the compressors outlive a call, and they belong to their thread,
 * so encodes on different threads share no state here.
 */
#include "png.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace tessel::core::png {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxSide = 0x7fffffff;
// A chunk's length field has 32 bits, but PNG caps the value at 2^31 − 1, so a longer stream is
// spread over several IDAT chunks.
constexpr std::size_t kMaxChunkLength = 0x7fffffff;
constexpr int kLevels = 13;  // libdeflate's levels 0 to 12

// Written to IHDR as they stand: 2 marks colour and 4 marks alpha, so 6 has both.
enum ColourType : std::uint8_t { Greyscale = 0, Truecolour = 2, GreyscaleAlpha = 4, TruecolourAlpha = 6 };

ColourType colour_type(PixelLayout layout) {
  switch (channel_count(layout)) {
    case 1: return Greyscale;
    case 2: return GreyscaleAlpha;
    case 3: return Truecolour;
    default: return TruecolourAlpha;
  }
}

// Has to pass before any samples are read: row_bytes takes every sample that is not one byte wide
// for a 16-bit one, so a float layout would be misread there.
std::expected<void, ZevodonError> check_encodable(const Image& image) {
  if (bytes_per_sample(image.layout()) == 4)
    return std::unexpected(ZevodonError::image("PNG has no 32-bit float sample format"));
  if (image.width() == 0 || image.height() == 0)
    return std::unexpected(ZevodonError::image("PNG images need at least one pixel"));
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    return std::unexpected(ZevodonError::image("PNG sides are limited to 2147483647 pixels"));
  return {};
}

// One row of the image as PNG stores it: 16-bit samples big-endian.
void row_bytes(const Image& image, std::uint32_t y, std::span<std::uint8_t> out) {
  const std::size_t samples = out.size() / bytes_per_sample(image.layout());
  if (bytes_per_sample(image.layout()) == 1) {
    std::ranges::copy(image.samples<std::uint8_t>().subspan(y * samples, samples), out.begin());
    return;
  }
  const std::span<const std::uint16_t> row = image.samples<std::uint16_t>().subspan(y * samples, samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(row[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(row[i]);
  }
}

// Picks the neighbour closest to left + up − up_left. With left 10, up 20 and up_left 12 the
// estimate is 18, the distances are 8, 2 and 6, and up wins. Ties must go to left, then up,
// because a decoder repeats the same choice to undo the filter. The estimate can leave 0 to 255,
// hence int.
std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return left;
  return to_up <= to_up_left ? up : up_left;
}

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Writes the row under one filter and returns the sum of the filtered bytes taken as signed values,
// the usual measure of how well a row will compress.
template <Filter kind>
std::uint64_t filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                         std::size_t pixel_bytes, std::span<std::uint8_t> out) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The neighbour is the same byte of the previous pixel, not the previous byte: in 8-bit RGBA
    // red is predicted from red, four bytes back. The first pixel has no neighbour and uses 0.
    const std::uint8_t left = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
    std::uint8_t predicted = 0;
    if constexpr (kind == Sub) predicted = left;
    if constexpr (kind == Up) predicted = above[i];
    if constexpr (kind == Average) predicted = static_cast<std::uint8_t>((left + above[i]) / 2);
    if constexpr (kind == Paeth) predicted = paeth(left, above[i], i >= pixel_bytes ? above[i - pixel_bytes] : 0);
    // Wraps modulo 256, which the decoder's addition undoes: 5 predicted as 10 is stored as 251,
    // which read as a signed byte is −5 and adds 5 to the cost.
    out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    cost += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(out[i]))));
  }
  return cost;
}

// Every row preceded by its filter type byte, the filter chosen per row by the smallest cost.
std::vector<std::uint8_t> filtered_scanlines(const Image& image) {
  const std::size_t pixel_bytes = std::size_t{channel_count(image.layout())} * bytes_per_sample(image.layout());
  const std::size_t stride = pixel_bytes * image.width();
  std::vector<std::uint8_t> out((stride + 1) * image.height());
  // PNG treats the row above the first one as all zeros, so Up, Average and Paeth need no special
  // case there.
  std::vector<std::uint8_t> above(stride, 0);
  std::vector<std::uint8_t> row(stride);
  std::vector<std::uint8_t> candidate(stride);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    row_bytes(image, y, row);
    std::uint8_t* line = out.data() + y * (stride + 1);
    // The unfiltered row goes straight to its final place in the output; the other filters write
    // to the scratch buffer and are copied over it only when they cost less.
    std::span<std::uint8_t> best(line + 1, stride);
    line[0] = None;
    std::uint64_t best_cost = filter_row<None>(row, above, pixel_bytes, best);
    const auto consider = [&](Filter kind, std::uint64_t cost) {
      // On a tie the filter tried earlier stays, so the order of the calls below affects the
      // output bytes.
      if (cost >= best_cost) return;
      best_cost = cost;
      line[0] = kind;
      std::ranges::copy(candidate, best.begin());
    };
    consider(Sub, filter_row<Sub>(row, above, pixel_bytes, candidate));
    consider(Up, filter_row<Up>(row, above, pixel_bytes, candidate));
    consider(Average, filter_row<Average>(row, above, pixel_bytes, candidate));
    consider(Paeth, filter_row<Paeth>(row, above, pixel_bytes, candidate));
    // Prediction uses unfiltered bytes, so the raw row becomes the next row's `above`; the buffer
    // swapped into `row` is overwritten by row_bytes.
    std::swap(above, row);
  }
  return out;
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
  // A failed allocation leaves the slot empty, so a later call for this level tries again.
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

std::expected<std::vector<std::uint8_t>, ZevodonError> zlib_stream(std::span<const std::uint8_t> data, int level) {
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor)
    return std::unexpected(ZevodonError::image(fmt::format("compression level {} is unavailable", level)));
  // Sized for the worst case: this libdeflate may refuse a buffer that the stream would just fit.
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
  const std::size_t length = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
  if (length == 0) return std::unexpected(ZevodonError::image("the compressed image data did not fit its buffer"));
  out.resize(length);
  return out;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data but not the length; that is
// why `start` is taken after the length has been written.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> assemble(const Image& image, std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> header;
  put_u32(header, image.width());
  put_u32(header, image.height());
  header.push_back(static_cast<std::uint8_t>(8 * bytes_per_sample(image.layout())));
  header.push_back(colour_type(image.layout()));
  header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace

  std::vector<std::uint8_t> file(kSignature.begin(), kSignature.end());
  // 25 is the whole IHDR chunk: 13 data bytes plus 12 for length, type and CRC. Each IDAT and the
  // empty IEND add 12 too, so a 100-byte stream needs 8 + 25 + 100 + 12 + 12 = 157 bytes.
  file.reserve(file.size() + 25 + stream.size() + 12 * (stream.size() / kMaxChunkLength + 1) + 12);
  put_chunk(file, "IHDR", header);
  do {
    const std::size_t length = std::min(stream.size(), kMaxChunkLength);
    put_chunk(file, "IDAT", stream.first(length));
    stream = stream.subspan(length);
  } while (!stream.empty());
  put_chunk(file, "IEND", {});
  return file;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  auto stream = zlib_stream(filtered_scanlines(image), level);
  if (!stream) return std::unexpected(stream.error());
  return assemble(image, *stream);
}

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image) {
  if (auto usable = check_encodable(image); !usable) return std::unexpected(usable.error());
  // Both settings filter the rows the same way, so the filtering is done once.
  const std::vector<std::uint8_t> scanlines = filtered_scanlines(image);
  auto fast = zlib_stream(scanlines, kFastLevel);
  if (!fast) return std::unexpected(fast.error());
  auto best = zlib_stream(scanlines, kBestLevel);
  if (!best) return std::unexpected(best.error());
  return assemble(image, best->size() < fast->size() ? *best : *fast);
}

}  // namespace tessel::core::png
