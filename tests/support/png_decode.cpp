/*
 * Decodes a PNG held in memory to RGBA samples of 8 or 16 bits with libspng, giving an empty
 * optional when a libspng call fails, whereas a file that cannot be read throws.
 */
#include "support/png_decode.h"

#include <spng.h>

#include <memory>

#include "support/files.h"

namespace tessel::test_support {

std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file, SampleDepth depth) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context) return std::nullopt;
  const int format = depth == SampleDepth::Sixteen ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  spng_ihdr header{};
  std::size_t size = 0;
  if (spng_set_png_buffer(context.get(), file.data(), file.size()) != 0 || spng_get_ihdr(context.get(), &header) != 0 ||
      spng_decoded_image_size(context.get(), format, &size) != 0)
    return std::nullopt;
  DecodedPng decoded{header.width, header.height, header.color_type, std::vector<std::uint8_t>(size)};
  // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it such pixels would come
  // out opaque.
  if (spng_decode_image(context.get(), decoded.rgba.data(), size, format, SPNG_DECODE_TRNS) != 0) return std::nullopt;
  return decoded;
}

std::optional<DecodedPng> decode_png_file(const std::filesystem::path& path) { return decode_png(read_bytes(path)); }

}  // namespace tessel::test_support
