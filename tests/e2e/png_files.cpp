/*
 * Encodes raw RGBA pixels in memory with libspng, and fills a computed pattern that goes through
 * the same encoder to disk, so a failed encode or write reaches the test as an exception.
 */
#include "png_files.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/files.h"

namespace tessel::e2e {

std::vector<std::uint8_t> encode_png(const Pixels& pixels) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{pixels.width, pixels.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(context.get(), &header);
  if (spng_encode_image(context.get(), pixels.rgba.data(), pixels.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    throw std::runtime_error("libspng could not encode the fixture");
  std::size_t length = 0;
  int error = 0;
  // libspng hands over a malloc'd buffer that the caller owns, so it is released with free and not
  // by the context.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &length, &error), std::free);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return {bytes, bytes + length};
}

void write_pattern_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  Pixels pattern{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &pattern.rgba[(std::size_t{y} * width + x) * 4];
      // The transparent border is an eighth of each side, rounded down: a width of 20 gives 2, so
      // columns 2 to 17 can be opaque. A side below 8 gets no border.
      const bool inside = x >= width / 8 && x < width - width / 8 && y >= height / 8 && y < height - height / 8;
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
      pixel[2] = 160;
      pixel[3] = inside ? 255 : 0;
    }
  }
  test_support::write_bytes(path, encode_png(pattern));
}

}  // namespace tessel::e2e
