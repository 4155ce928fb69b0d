// PNG through libspng, keeping the file's own layout: grey stays grey, 16-bit stays 16-bit, and a
// tRNS chunk becomes an alpha channel.
#include <spng.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "byte_order.h"
#include "input/raster_codec.h"

namespace tessel::core::raster_codec {
namespace {

// Ancillary chunks are kept by libspng while it reads; they share the allocation limit with the pixels.
constexpr std::uint64_t kChunkCacheLimit = 32u << 20;

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

int read_stream(spng_ctx*, void* user, void* destination, std::size_t length) {
  auto* file = static_cast<std::FILE*>(user);
  if (std::fread(destination, 1, length, file) == length) return 0;
  return std::ferror(file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

ZevodonError failure(int code) { return ZevodonError::image(spng_strerror(code)); }

std::expected<Context, ZevodonError> open_context(std::FILE* file) {
  Context context(spng_ctx_new(0));
  if (!context) return std::unexpected(ZevodonError::image("Out of memory"));
  if (const int code = spng_set_png_stream(context.get(), read_stream, file)) return std::unexpected(failure(code));
  return context;
}

struct Target {
  PixelLayout layout;
  int format;
  int flags;
};

// The libspng output format that keeps the image's layout. SPNG_FMT_PNG gives the file's own
// channels and depth in host byte order; the other formats expand palettes and apply tRNS.
Target target_for(const spng_ihdr& header, bool has_trns) {
  const bool deep = header.bit_depth == 16;
  switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        return deep ? Target{PixelLayout::GreyAlpha16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::GreyAlpha8, SPNG_FMT_GA8, SPNG_DECODE_TRNS};
      return deep ? Target{PixelLayout::Grey16, SPNG_FMT_PNG, 0} : Target{PixelLayout::Grey8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {deep ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8, SPNG_FMT_PNG, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return {deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8, SPNG_FMT_PNG, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        return deep ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
      return deep ? Target{PixelLayout::Rgb16, SPNG_FMT_PNG, 0} : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    default:  // indexed
      return has_trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                      : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
  }
}

template <class T>
std::span<std::uint8_t> bytes_of(Image& image) {
  const auto samples = image.samples<T>();
  return {reinterpret_cast<std::uint8_t*>(samples.data()), samples.size_bytes()};
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_png(std::FILE* file) {
  const long start = std::ftell(file);
  auto context = open_context(file);
  if (!context) return std::unexpected(context.error());
  spng_ihdr header{};
  const int code = spng_get_ihdr(context->get(), &header);
  if (code == 0) return Dimensions{header.width, header.height};
  // A width or height the format forbids (zero, or past 2^31 - 1) is still the size the file
  // declares: the size checks that follow refuse it with their own message.
  if ((code == SPNG_EWIDTH || code == SPNG_EHEIGHT) && start >= 0 && std::fseek(file, start, SEEK_SET) == 0) {
    std::array<std::uint8_t, 24> head{};
    if (std::fread(head.data(), 1, head.size(), file) == head.size() &&
        std::ranges::equal(std::span(head).subspan(12, 4), std::string_view("IHDR")))
      return Dimensions{byte_order::load_be32(head, 16), byte_order::load_be32(head, 20)};
  }
  return std::unexpected(failure(code));
}

std::expected<Image, ZevodonError> decode_png(std::FILE* file, const DecodeLimits& limits) {
  const std::uint64_t chunk_limit = std::min(kChunkCacheLimit, limits.max_alloc);
  auto context = open_context(file);
  if (!context) return std::unexpected(context.error());
  spng_ctx* png = context->get();
  if (const int code = spng_set_image_limits(png, limits.max_width, limits.max_height))
    return std::unexpected(failure(code));
  if (const int code = spng_set_chunk_limits(png, chunk_limit, chunk_limit)) return std::unexpected(failure(code));

  spng_ihdr header{};
  if (const int code = spng_get_ihdr(png, &header)) return std::unexpected(failure(code));
  spng_trns trns{};
  const int trns_code = spng_get_trns(png, &trns);
  if (trns_code != 0 && trns_code != SPNG_ECHUNKAVAIL) return std::unexpected(failure(trns_code));
  const Target target = target_for(header, trns_code == 0);

  std::size_t length = 0;
  if (const int code = spng_decoded_image_size(png, target.format, &length)) return std::unexpected(failure(code));
  const Dimensions size{header.width, header.height};
  if (auto fits = check_decode(limits, size, 0, length + chunk_limit); !fits) return std::unexpected(fits.error());

  Image image(size.width, size.height, target.layout);
  const auto out =
      bytes_per_sample(target.layout) == 2 ? bytes_of<std::uint16_t>(image) : bytes_of<std::uint8_t>(image);
  if (out.size() != length) return std::unexpected(ZevodonError::image("PNG decoder output has an unexpected size"));
  if (const int code = spng_decode_image(png, out.data(), out.size(), target.format, target.flags))
    return std::unexpected(failure(code));
  // Decoding stops where the pixels end, before the checksum of the last IDAT chunk. Asking for the
  // text chunks reads on through the remaining chunks and checks every checksum; a file that simply
  // ends without its IEND chunk is accepted, as its pixels are complete.
  std::uint32_t text_count = 0;
  const int tail = spng_get_text(png, nullptr, &text_count);
  if (tail != 0 && tail != SPNG_ECHUNKAVAIL && tail != SPNG_IO_EOF) return std::unexpected(failure(tail));
  return image;
}

}  // namespace tessel::core::raster_codec
