// raster_codec.h: what each raster decoder offers the loader, and the pieces the decoders share.
// Every decoder reads a stdio stream (an open file, or bytes in memory) and reports the library's
// own error text as an ImageError.
#pragma once
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core::raster_codec {

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// A decoder refuses an image wider or taller than these, or one whose decoding would allocate more
// than max_alloc bytes in all.
struct DecodeLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint64_t max_alloc = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A read-only stream over bytes that outlive it; null when the stream cannot be made.
FilePtr open_memory(std::span<const std::uint8_t> bytes);

// Fails unless `size` is within the side limits and what decoding it allocates, bytes_per_pixel for
// every pixel and other_bytes besides, within the allocation limit.
std::expected<void, ZevodonError> check_decode(const DecodeLimits& limits, Dimensions size,
                                               std::uint64_t bytes_per_pixel, std::uint64_t other_bytes);

// The rest of the stream; fails when it is longer than `limit` bytes or cannot be read.
std::expected<std::vector<std::uint8_t>, ZevodonError> read_rest(std::FILE* file, std::uint64_t limit);

// Header-only: the image's width and height without decoding any pixels.
std::expected<Dimensions, ZevodonError> probe_png(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_jpeg(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_gif(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_webp(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_bmp(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_tiff(std::FILE* file);
std::expected<Dimensions, ZevodonError> probe_ico(std::FILE* file);

// The whole image in the decoder's own layout; animated GIF and WebP give their first frame.
std::expected<Image, ZevodonError> decode_png(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_jpeg(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_gif(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_webp(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_bmp(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_tiff(std::FILE* file, const DecodeLimits& limits);
std::expected<Image, ZevodonError> decode_ico(std::FILE* file, const DecodeLimits& limits);

// The BMP reader's side of ICO entries that hold a bitmap: the entry starts at the bitmap's info header
// (40 bytes or more, no file header), whose height counts the colour rows and the rows of the
// transparency mask that follows them; the palette and the rows come right after the header. The
// probe needs the header's first 40 bytes. The image is RGBA: 32-bit pixels carry their alpha (an
// icon whose every alpha is 0 is opaque), and the mask makes pixels of other depths transparent.
std::expected<Dimensions, ZevodonError> probe_icon_bitmap(std::span<const std::uint8_t> head);
std::expected<Image, ZevodonError> decode_icon_bitmap(std::span<const std::uint8_t> entry, const DecodeLimits& limits);

}  // namespace tessel::core::raster_codec
