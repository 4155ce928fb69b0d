// TIFF through libtiff, first directory only. Interleaved unsigned 8- or 16-bit grey or RGB, with or
// without unassociated alpha, keeps its layout, in strips or tiles. Floating-point grey or RGB (16-bit
// half, 32- or 64-bit samples; interleaved or in separate planes; strips or tiles) becomes RgbF32 or,
// with alpha, RgbaF32 with straight alpha; its values are kept as stored, even outside 0 to 1. Rows
// come as stored in both, whatever the Orientation tag says. Everything else goes through libtiff's
// RGBA conversion and comes out as 8-bit RGBA with straight alpha.
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "input/raster_codec.h"
#include "input/raster_input.h"

namespace tessel::core::raster_codec {
namespace {

// libtiff reports through the handlers of each open file; the process-wide ones, which print to the
// standard error stream, are silenced once for the few messages raised outside an open file.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

int keep_first_error(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  auto& message = *static_cast<std::string*>(user);
  if (message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    message = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::FILE* stream(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), stream(handle)));
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  if (offset > static_cast<toff_t>(std::numeric_limits<off_t>::max()) ||
      ::fseeko(stream(handle), static_cast<off_t>(offset), whence) != 0)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(::ftello(stream(handle)));
}
int close_proc(thandle_t) { return 0; }  // the stream belongs to the caller
toff_t size_proc(thandle_t handle) {
  const off_t at = ::ftello(stream(handle));
  if (at < 0 || ::fseeko(stream(handle), 0, SEEK_END) != 0) return 0;
  const off_t size = ::ftello(stream(handle));
  ::fseeko(stream(handle), at, SEEK_SET);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// An open TIFF and the first error libtiff reported for it. Not movable: libtiff holds the address
// of `error`.
struct Session {
  std::string error;
  std::unique_ptr<TIFF, TiffCloser> tiff;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ZevodonError failure(std::string_view fallback) const {
    return ZevodonError::image(error.empty() ? std::string(fallback) : error);
  }
};

bool open(Session& session, std::FILE* file, std::uint64_t max_single_allocation) {
  silence_global_handlers();
  const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_single_allocation));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, &session.error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
  // "m": never map the file; every read goes through the stream.
  session.tiff.reset(TIFFClientOpenExt("image", "rm", file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                       map_proc, unmap_proc, options.get()));
  return session.tiff != nullptr;
}

std::expected<Dimensions, ZevodonError> dimensions(const Session& session) {
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(session.tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(session.tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return std::unexpected(session.failure("The TIFF has no image width or height"));
  return Dimensions{width, height};
}

// The layout that rows read as they are stored already have, if there is one.
std::optional<PixelLayout> stored_layout(TIFF* tiff) {
  std::uint16_t photometric = 0, samples = 0, bits = 0, planar = 0, format = 0, extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra))
    return std::nullopt;
  if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16)) return std::nullopt;
  const std::uint16_t colour = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  if (colour == 0) return std::nullopt;
  const bool alpha = extra_count == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA;
  if (samples != colour + (alpha ? 1 : 0) || extra_count != (alpha ? 1 : 0)) return std::nullopt;
  const bool deep = bits == 16;
  if (colour == 1)
    return alpha ? (deep ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8)
                 : (deep ? PixelLayout::Grey16 : PixelLayout::Grey8);
  return alpha ? (deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8) : (deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8);
}

std::uint8_t* bytes_of(Image& image) {
  return bytes_per_sample(image.layout()) == 2 ? reinterpret_cast<std::uint8_t*>(image.samples<std::uint16_t>().data())
                                               : image.samples<std::uint8_t>().data();
}

// The tile size of a tiled TIFF; nothing for one stored in strips.
std::expected<std::optional<Dimensions>, ZevodonError> tile_size(const Session& session) {
  if (!TIFFIsTiled(session.tiff.get())) return std::nullopt;
  Dimensions tile;
  if (!TIFFGetField(session.tiff.get(), TIFFTAG_TILEWIDTH, &tile.width) ||
      !TIFFGetField(session.tiff.get(), TIFFTAG_TILELENGTH, &tile.height) || tile.width == 0 || tile.height == 0)
    return std::unexpected(session.failure("The TIFF has no tile size"));
  // Tiles may overhang the image, but never by more than a side the limits allow.
  if (tile.width > kMaxRasterSide || tile.height > kMaxRasterSide)
    return std::unexpected(ZevodonError::image("TIFF tiles over 32768 pixels per side are not supported"));
  return tile;
}

// The bytes one read returns, a row of a strip image or a whole tile of a tiled one, at `pixel_bytes`
// per pixel.
std::uint64_t read_bytes(Dimensions size, std::optional<Dimensions> tile, std::uint64_t pixel_bytes) {
  return (tile ? std::uint64_t{tile->width} * tile->height : size.width) * pixel_bytes;
}

// Where a read's pixels belong: `width` × `height` of them from (left, top) on, their rows `stride`
// pixels apart in the read's buffer.
struct Block {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// Reads the image in the units it is stored in, rows or tiles, `pixel_bytes` per pixel, and hands each
// to `place` with the block it covers. With separate planes it reads only the plane of sample `plane`.
template <class Place>
std::expected<void, ZevodonError> read_units(Session& session, Dimensions size, std::optional<Dimensions> tile,
                                             std::uint64_t pixel_bytes, std::uint16_t plane, Place place) {
  TIFF* tiff = session.tiff.get();
  const std::uint64_t unit = read_bytes(size, tile, pixel_bytes);
  if (tile ? TIFFTileSize64(tiff) != unit : TIFFScanlineSize64(tiff) != unit)
    return std::unexpected(session.failure(tile ? "Unexpected TIFF tile size" : "Unexpected TIFF row size"));
  std::vector<std::uint8_t> buffer(unit);
  if (!tile) {
    for (std::uint32_t row = 0; row < size.height; ++row) {
      if (TIFFReadScanline(tiff, buffer.data(), row, plane) < 0)
        return std::unexpected(session.failure("Cannot read a TIFF row"));
      place(buffer.data(), Block{0, row, size.width, 1, size.width});
    }
    return {};
  }
  for (std::uint32_t top = 0; top < size.height; top += tile->height)
    for (std::uint32_t left = 0; left < size.width; left += tile->width) {
      if (TIFFReadTile(tiff, buffer.data(), left, top, 0, plane) < 0)
        return std::unexpected(session.failure("Cannot read a TIFF tile"));
      place(buffer.data(), Block{left, top, std::min(tile->width, size.width - left),
                                 std::min(tile->height, size.height - top), tile->width});
    }
  return {};
}

std::expected<Image, ZevodonError> read_stored(Session& session, PixelLayout layout, Dimensions size,
                                               std::optional<Dimensions> tile) {
  Image image(size.width, size.height, layout);
  const std::size_t pixel_bytes = std::size_t{channel_count(layout)} * bytes_per_sample(layout);
  std::uint8_t* pixels = bytes_of(image);
  const auto copy = [&](const std::uint8_t* buffer, Block block) {
    for (std::uint32_t y = 0; y < block.height; ++y)
      std::memcpy(pixels + ((std::size_t{block.top} + y) * size.width + block.left) * pixel_bytes,
                  buffer + std::size_t{y} * block.stride * pixel_bytes, std::size_t{block.width} * pixel_bytes);
  };
  if (auto read = read_units(session, size, tile, pixel_bytes, 0, copy); !read) return std::unexpected(read.error());
  return image;
}

// A floating-point TIFF's samples: how they are stored and which of them the decoded image keeps.
struct FloatSamples {
  std::uint16_t bits = 0;              // 16 (half), 32 or 64 per sample
  std::uint16_t per_pixel = 0;         // colour samples first, then the extra samples
  std::uint16_t colour = 0;            // 1 for grey, 3 for RGB
  std::optional<std::uint16_t> alpha;  // the sample that is alpha
  bool associated = false;             // alpha premultiplied into the colour
  bool planes = false;                 // one plane per sample rather than interleaved

  PixelLayout layout() const { return alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32; }
  std::uint32_t sample_bytes() const { return bits / 8U; }
  // What one pixel of a read holds: the whole pixel, or one sample of it when it is in planes.
  std::uint64_t read_pixel_bytes() const { return std::uint64_t{planes ? 1U : per_pixel} * sample_bytes(); }
  // The decoded channel of a sample: grey goes to red, and is spread over green and blue once read.
  // Extra samples that are not alpha are dropped.
  std::optional<std::uint32_t> channel_of(std::uint16_t sample) const {
    if (sample < colour) return sample;
    if (sample == alpha) return 3;
    return std::nullopt;
  }
};

// The samples of a floating-point TIFF that this decoder reads; nothing for any other TIFF. LogLuv
// images are left to libtiff's RGBA conversion, which decodes them itself.
std::expected<std::optional<FloatSamples>, ZevodonError> float_samples(const Session& session) {
  TIFF* tiff = session.tiff.get();
  std::uint16_t format = 0, photometric = 0, planar = 0, extra_count = 0;
  std::uint16_t* extra = nullptr;
  FloatSamples samples;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) || format != SAMPLEFORMAT_IEEEFP) return std::nullopt;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return std::unexpected(session.failure("The TIFF has no photometric interpretation"));
  if (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL) return std::nullopt;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &samples.bits) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples.per_pixel) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra))
    return std::unexpected(session.failure("The TIFF's sample description cannot be read"));
  if (samples.bits != 16 && samples.bits != 32 && samples.bits != 64)
    return std::unexpected(ZevodonError::image(fmt::format(
        "TIFF images with {}-bit floating-point samples are not supported (only 16, 32 or 64 bits)", samples.bits)));
  samples.colour = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  if (samples.colour == 0)
    return std::unexpected(ZevodonError::image(
        fmt::format("Floating-point TIFF images must be grey or RGB, not photometric interpretation {}", photometric)));
  if (samples.per_pixel != samples.colour + extra_count)
    return std::unexpected(
        ZevodonError::image(fmt::format("The TIFF has {} samples per pixel for {} colour and {} extra samples",
                                        samples.per_pixel, samples.colour, extra_count)));
  const std::span<const std::uint16_t> meanings(extra, extra_count);
  const auto alpha = std::ranges::find_if(meanings, [](std::uint16_t meaning) {
    return meaning == EXTRASAMPLE_ASSOCALPHA || meaning == EXTRASAMPLE_UNASSALPHA;
  });
  if (alpha != meanings.end()) {
    samples.alpha = static_cast<std::uint16_t>(samples.colour + (alpha - meanings.begin()));
    samples.associated = *alpha == EXTRASAMPLE_ASSOCALPHA;
  }
  samples.planes = planar == PLANARCONFIG_SEPARATE;
  return samples;
}

// IEEE 754 binary16, which every float holds exactly.
float half_to_float(std::uint16_t half) {
  const bool negative = (half & 0x8000U) != 0;
  const std::uint32_t exponent = (half >> 10) & 0x1fU;
  const std::uint32_t fraction = half & 0x3ffU;
  if (exponent == 0) {  // zero or subnormal: fraction × 2^-24
    const float magnitude = std::ldexp(static_cast<float>(fraction), -24);
    return negative ? -magnitude : magnitude;
  }
  // Infinities and NaN keep the all-ones exponent; other exponents move from bias 15 to bias 127.
  const std::uint32_t wide_exponent = exponent == 0x1fU ? 0xffU : exponent + 112;
  return std::bit_cast<float>((negative ? 0x80000000U : 0U) | wide_exponent << 23 | fraction << 13);
}

// One sample as libtiff hands it over, already in the machine's byte order.
float sample_value(const std::uint8_t* at, std::uint16_t bits) {
  if (bits == 16) {
    std::uint16_t half = 0;
    std::memcpy(&half, at, sizeof half);
    return half_to_float(half);
  }
  if (bits == 32) {
    float value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  double value = 0;
  std::memcpy(&value, at, sizeof value);
  // IEEE rounding takes doubles beyond float's range to infinity, which the conversions clamp anyway.
  return static_cast<float>(value);
}

// Grey spread over red, green and blue, and associated alpha divided back out of the colour. A pixel
// whose alpha is 0 or less (or NaN) keeps no colour, as nothing of it shows.
void spread_grey_and_straighten_alpha(const FloatSamples& samples, Image& image) {
  const std::uint32_t channels = channel_count(image.layout());
  const std::span<float> values = image.samples<float>();
  for (std::size_t at = 0; at < values.size(); at += channels) {
    float* pixel = values.data() + at;
    if (samples.associated)
      for (std::uint32_t c = 0; c < samples.colour; ++c) pixel[c] = pixel[3] > 0.0f ? pixel[c] / pixel[3] : 0.0f;
    if (samples.colour == 1) pixel[1] = pixel[2] = pixel[0];
  }
}

std::expected<Image, ZevodonError> read_float(Session& session, const FloatSamples& samples, Dimensions size,
                                              std::optional<Dimensions> tile) {
  Image image(size.width, size.height, samples.layout());
  const std::uint32_t channels = channel_count(image.layout());
  const std::span<float> values = image.samples<float>();
  const std::uint32_t sample_bytes = samples.sample_bytes();
  const std::uint64_t pixel_bytes = samples.read_pixel_bytes();
  // Interleaved samples come in one pass; planes one pass each, skipping those the image drops.
  for (std::uint16_t plane = 0; plane < (samples.planes ? samples.per_pixel : 1); ++plane) {
    if (samples.planes && !samples.channel_of(plane)) continue;
    const std::uint16_t first = samples.planes ? plane : 0;
    const std::uint16_t count = samples.planes ? 1 : samples.per_pixel;
    const auto convert = [&](const std::uint8_t* buffer, Block block) {
      for (std::uint32_t y = 0; y < block.height; ++y)
        for (std::uint32_t x = 0; x < block.width; ++x) {
          const std::uint8_t* in = buffer + (std::size_t{y} * block.stride + x) * pixel_bytes;
          float* out = values.data() + ((std::size_t{block.top} + y) * size.width + block.left + x) * channels;
          for (std::uint16_t s = 0; s < count; ++s)
            if (const auto channel = samples.channel_of(static_cast<std::uint16_t>(first + s)))
              out[*channel] = sample_value(in + std::size_t{s} * sample_bytes, samples.bits);
        }
    };
    if (auto read = read_units(session, size, tile, pixel_bytes, plane, convert); !read)
      return std::unexpected(read.error());
  }
  spread_grey_and_straighten_alpha(samples, image);
  return image;
}

// libtiff's RGBA conversion gives alpha premultiplied (it converts unassociated alpha too), packed
// one pixel per 32-bit word; the words are unpacked in place and the colour divided back out.
std::expected<Image, ZevodonError> read_rgba(Session& session, Dimensions size) {
  TIFF* tiff = session.tiff.get();
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tiff, reason)) return std::unexpected(ZevodonError::image(reason));
  Image image(size.width, size.height, PixelLayout::Rgba8);
  auto samples = image.samples<std::uint8_t>();
  // The vector's storage comes from operator new and is aligned for 32-bit words.
  auto* words = reinterpret_cast<std::uint32_t*>(samples.data());
  if (!TIFFReadRGBAImageOriented(tiff, size.width, size.height, words, ORIENTATION_TOPLEFT, 1))
    return std::unexpected(session.failure("Cannot read the TIFF image"));
  for (std::size_t at = 0; at < samples.size(); at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, samples.data() + at, 4);
    const std::uint32_t alpha = TIFFGetA(word);
    const std::uint32_t rgb[3] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word)};
    for (int c = 0; c < 3; ++c)
      samples[at + c] =
          alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (rgb[c] * 255 + alpha / 2) / alpha));
    samples[at + 3] = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_tiff(std::FILE* file) {
  Session session;
  if (!open(session, file, kDecoderAllocationLimit))
    return std::unexpected(session.failure("Not a readable TIFF file"));
  return dimensions(session);
}

std::expected<Image, ZevodonError> decode_tiff(std::FILE* file, const DecodeLimits& limits) {
  Session session;
  if (!open(session, file, limits.max_alloc)) return std::unexpected(session.failure("Not a readable TIFF file"));
  const auto size = dimensions(session);
  if (!size) return std::unexpected(size.error());
  const auto tile = tile_size(session);
  if (!tile) return std::unexpected(tile.error());
  // libtiff's own buffers hold compressed strips or tiles, which the file's length bounds.
  const std::uint64_t file_bytes = size_proc(file);

  const auto floats = float_samples(session);
  if (!floats) return std::unexpected(floats.error());
  if (*floats) {
    // The floating-point predictor undoes a read in a scratch copy, at most as large as the read.
    const std::uint64_t reads = 2 * read_bytes(*size, *tile, (*floats)->read_pixel_bytes());
    if (auto fits = check_decode(limits, *size, std::uint64_t{channel_count((*floats)->layout())} * sizeof(float),
                                 reads + file_bytes);
        !fits)
      return std::unexpected(fits.error());
    return read_float(session, **floats, *size, *tile);
  }

  const auto layout = stored_layout(session.tiff.get());
  const PixelLayout target = layout.value_or(PixelLayout::Rgba8);
  const std::uint64_t pixel_bytes = channel_count(target) * bytes_per_sample(target);
  const std::uint64_t reads = layout ? read_bytes(*size, *tile, pixel_bytes) : 0;
  if (auto fits = check_decode(limits, *size, pixel_bytes, reads + file_bytes); !fits)
    return std::unexpected(fits.error());
  if (!layout) return read_rgba(session, *size);
  return read_stored(session, *layout, *size, *tile);
}

}  // namespace tessel::core::raster_codec
