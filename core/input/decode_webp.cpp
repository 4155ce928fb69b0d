// WebP through libwebp: still images as RGB, or RGBA when they carry alpha; animated files give
// their first frame as 8-bit RGBA, composed on the canvas by libwebp's demuxing decoder.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

#include "input/raster_codec.h"

namespace tessel::core::raster_codec {
namespace {

// Enough for the RIFF header and the first chunk's header in every WebP variant.
constexpr std::size_t kHeaderRead = 4096;

// Turns a libwebp status into the error callers return. VP8_STATUS_OK breaks out to the last
// return, as does a value outside the enumeration, so the result is an error whatever comes in;
// call it only after a status other than VP8_STATUS_OK.
ZevodonError failure(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return ZevodonError::image("Out of memory while decoding WebP");
    case VP8_STATUS_INVALID_PARAM: return ZevodonError::image("Invalid WebP decoding parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return ZevodonError::image("Invalid WebP bitstream");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return ZevodonError::image("Unsupported WebP feature");
    case VP8_STATUS_SUSPENDED: return ZevodonError::image("WebP decoding was suspended");
    case VP8_STATUS_USER_ABORT: return ZevodonError::image("WebP decoding was aborted");
    case VP8_STATUS_NOT_ENOUGH_DATA: return ZevodonError::image("The WebP data ends early");
    case VP8_STATUS_OK: break;
  }
  return ZevodonError::image("Unknown WebP error");
}

// WebPGetFeatures parses headers without decoding pixels, so probe_webp can pass just the start of
// a file while decode_webp passes all of it.
std::expected<WebPBitstreamFeatures, ZevodonError> features_of(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK)
    return std::unexpected(failure(status));
  return features;
}

// For an animated file, libwebp reports the canvas here, not the size of a single frame.
Dimensions size_of(const WebPBitstreamFeatures& features) {
  return {static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The limit is checked before the decoder exists, since creating it already allocates the
// canvases. The 4 * 4 bytes per pixel are the returned image, the two canvases and the ARGB plane:
// a 1000 × 500 canvas counts as 8,000,000 bytes, plus the input.
std::expected<Image, ZevodonError> first_frame(std::span<const std::uint8_t> bytes, Dimensions canvas,
                                               const DecodeLimits& limits) {
  // The demuxing decoder keeps two canvases and decodes each frame into an ARGB plane of its own.
  if (auto fits = check_decode(limits, canvas, 4 * 4, bytes.size()); !fits) return std::unexpected(fits.error());
  const std::uint64_t canvas_bytes = std::uint64_t{canvas.width} * canvas.height * 4;
  WebPAnimDecoderOptions options{};
  // Fills in defaults and fails on an ABI mismatch, so the fields must be set after it.
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(ZevodonError::image("Incompatible libwebp"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Borrows the bytes without copying them; they must outlive the decoder.
  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::unexpected(ZevodonError::image("Invalid animated WebP data"));
  WebPAnimInfo info{};
  // The image and the copy below are sized from `canvas`, so a differing decoder canvas could make
  // the copy read past its end.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != canvas.width ||
      info.canvas_height != canvas.height)
    return std::unexpected(ZevodonError::image("Invalid animated WebP canvas"));
  std::uint8_t* pixels = nullptr;
  int timestamp = 0;
  // On success `pixels` points into memory the decoder owns, hence the copy before the decoder is
  // destroyed.
  if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp))
    return std::unexpected(ZevodonError::image("The first frame of the animated WebP cannot be decoded"));
  Image image(canvas.width, canvas.height, PixelLayout::Rgba8);
  std::memcpy(image.samples<std::uint8_t>().data(), pixels, canvas_bytes);
  return image;
}

// Decodes straight into the returned image's samples, with no intermediate copy of the pixels.
std::expected<Image, ZevodonError> still_image(std::span<const std::uint8_t> bytes,
                                               const WebPBitstreamFeatures& features, const DecodeLimits& limits) {
  const Dimensions size = size_of(features);
  const PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // libwebp's own buffers: a whole ARGB plane for lossless data, an alpha plane for lossy data.
  const std::uint64_t library_bytes_per_pixel = features.format == 1 ? 1 : 4;
  // Format 1 is lossy; other values take the larger allowance. Lossy data with alpha counts 4 + 1
  // = 5 bytes per pixel, lossless data without alpha 3 + 4 = 7.
  if (auto fits = check_decode(limits, size, channel_count(layout) + library_bytes_per_pixel, bytes.size()); !fits)
    return std::unexpected(fits.error());

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(ZevodonError::image("Incompatible libwebp"));
  Image image(size.width, size.height, layout);
  auto samples = image.samples<std::uint8_t>();
  config.options.use_threads = 0;
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  // libwebp writes into the image's storage and does not take ownership, so `image` must stay
  // alive and unresized until WebPDecode returns.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = samples.data();
  // Rows are packed without padding: 1000 RGB pixels give a stride of 3000. The format caps a
  // still image's side at 16384 pixels, so the value fits an int.
  config.output.u.RGBA.stride = static_cast<int>(size.width * channel_count(layout));
  config.output.u.RGBA.size = samples.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  // Runs before the status check so that success and failure both release what libwebp holds;
  // external pixel memory is left alone.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(failure(status));
  return image;
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_webp(std::FILE* file) {
  std::vector<std::uint8_t> head(kHeaderRead);
  // Shrinks the buffer to what was read, so a 300-byte file is parsed as 300 bytes and not with
  // zero padding.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  if (std::ferror(file)) return std::unexpected(ZevodonError::image("Cannot read the WebP header"));
  const auto features = features_of(head);
  if (!features) return std::unexpected(features.error());
  return size_of(*features);
}

// `bytes` stays alive here while either decoder borrows it. Animation must be tested first,
// because WebPDecode does not accept animated files.
std::expected<Image, ZevodonError> decode_webp(std::FILE* file, const DecodeLimits& limits) {
  const auto bytes = read_rest(file, limits.max_alloc);
  if (!bytes) return std::unexpected(bytes.error());
  const auto features = features_of(*bytes);
  if (!features) return std::unexpected(features.error());
  if (features->has_animation) return first_frame(*bytes, size_of(*features), limits);
  return still_image(*bytes, *features, limits);
}

}  // namespace tessel::core::raster_codec
