// TIFF through libtiff, first directory only. Interleaved unsigned 8- or 16-bit grey or RGB, with or
// without unassociated alpha, keeps its layout, in strips or tiles; everything else goes through
// libtiff's RGBA conversion and comes out as 8-bit RGBA with straight alpha.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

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

std::expected<Image, ZevodonError> read_strips(Session& session, Image image) {
  TIFF* tiff = session.tiff.get();
  const std::size_t row_bytes =
      std::size_t{image.width()} * channel_count(image.layout()) * bytes_per_sample(image.layout());
  if (TIFFScanlineSize64(tiff) != row_bytes) return std::unexpected(session.failure("Unexpected TIFF row size"));
  std::uint8_t* pixels = bytes_of(image);
  for (std::uint32_t row = 0; row < image.height(); ++row)
    if (TIFFReadScanline(tiff, pixels + row * row_bytes, row, 0) < 0)
      return std::unexpected(session.failure("Cannot read a TIFF row"));
  return image;
}

std::expected<Image, ZevodonError> read_tiles(Session& session, Image image, Dimensions tile) {
  TIFF* tiff = session.tiff.get();
  const std::size_t pixel_bytes = std::size_t{channel_count(image.layout())} * bytes_per_sample(image.layout());
  if (TIFFTileSize64(tiff) != std::uint64_t{tile.width} * tile.height * pixel_bytes)
    return std::unexpected(session.failure("Unexpected TIFF tile size"));
  std::vector<std::uint8_t> buffer(std::size_t{tile.width} * tile.height * pixel_bytes);
  std::uint8_t* pixels = bytes_of(image);
  for (std::uint32_t top = 0; top < image.height(); top += tile.height)
    for (std::uint32_t left = 0; left < image.width(); left += tile.width) {
      if (TIFFReadTile(tiff, buffer.data(), left, top, 0, 0) < 0)
        return std::unexpected(session.failure("Cannot read a TIFF tile"));
      const std::size_t run = std::size_t{std::min(tile.width, image.width() - left)} * pixel_bytes;
      for (std::uint32_t y = top; y < std::min<std::uint64_t>(std::uint64_t{top} + tile.height, image.height()); ++y)
        std::memcpy(pixels + (std::size_t{y} * image.width() + left) * pixel_bytes,
                    buffer.data() + std::size_t{y - top} * tile.width * pixel_bytes, run);
    }
  return image;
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
  const auto layout = stored_layout(session.tiff.get());
  const PixelLayout target = layout.value_or(PixelLayout::Rgba8);
  const std::uint64_t pixel_bytes = channel_count(target) * bytes_per_sample(target);
  const std::uint64_t tile_bytes = layout && *tile ? std::uint64_t{(*tile)->width} * (*tile)->height * pixel_bytes : 0;
  // libtiff's own buffers hold compressed strips or tiles, which the file's length bounds.
  if (auto fits = check_decode(limits, *size, pixel_bytes, tile_bytes + size_proc(file)); !fits)
    return std::unexpected(fits.error());
  if (!layout) return read_rgba(session, *size);
  Image image(size->width, size->height, *layout);
  return *tile ? read_tiles(session, std::move(image), **tile) : read_strips(session, std::move(image));
}

}  // namespace tessel::core::raster_codec
