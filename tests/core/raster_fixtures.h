// raster_fixtures.h: small raster files in every input format, written by the codec libraries
// themselves or built byte by byte.
#pragma once
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "encode/png.h"
#include "pixels/image.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::core::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Smooth ramps, which lossy coders keep close; alpha (where the layout has it) never 0, so that no
// coder may drop the colour of an invisible pixel.
inline Image gradient(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  Image image(width, height, layout);
  const std::uint32_t channels = channel_count(layout);
  const bool deep = bytes_per_sample(layout) == 2;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) {
        const bool alpha = has_alpha(layout) && c + 1 == channels;
        const double unit = alpha ? 0.2 + 0.8 * x / std::max(1u, width - 1)
                                  : (x * (c + 1) + y * (3 - c % 3)) / double(4 * (width + height));
        const std::size_t at = (std::size_t{y} * width + x) * channels + c;
        if (deep)
          image.samples<std::uint16_t>()[at] = static_cast<std::uint16_t>(unit * 65535 + 0.5);
        else
          image.samples<std::uint8_t>()[at] = static_cast<std::uint8_t>(unit * 255 + 0.5);
      }
  return image;
}

// The largest difference between two images' samples after conversion to 8-bit RGBA.
inline int max_difference(const Image& a, const Image& b) {
  const Image ra = a.to_rgba8(), rb = b.to_rgba8();
  const auto sa = ra.samples<std::uint8_t>(), sb = rb.samples<std::uint8_t>();
  int most = 0;
  for (std::size_t i = 0; i < sa.size(); ++i) most = std::max(most, std::abs(int{sa[i]} - int{sb[i]}));
  return most;
}

// A PNG file in the image's own layout, so that a decoder's layout can be checked against it.
inline Bytes png_bytes(const Image& image) {
  auto bytes = png::encode(image, png::ColourForm::AsLaidOut);
  if (!bytes) throw std::runtime_error(bytes.error().display());
  return *bytes;
}

// Grey8 and Rgb8 images only.
inline Bytes jpeg_bytes(const Image& image, int flags = TJFLAG_ACCURATEDCT) {
  const bool grey = image.layout() == PixelLayout::Grey8;
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, image.samples<std::uint8_t>().data(), static_cast<int>(image.width()), 0,
                                 static_cast<int>(image.height()), grey ? TJPF_GRAY : TJPF_RGB, &out, &size,
                                 grey ? TJSAMP_GRAY : TJSAMP_444, 95, flags);
  Bytes bytes(out, out + (status == 0 ? size : 0));
  tjFree(out);
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("tjCompress2 failed");
  return bytes;
}

// A JPEG of four-channel ink values that vary across the image, so every channel and its mixes are
// seen: what the compressor makes of CMYK pixels, a YCCK file with an Adobe segment.
inline Bytes ink_jpeg_bytes(std::uint32_t width, std::uint32_t height, int flags = TJFLAG_ACCURATEDCT) {
  Bytes cmyk;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (const std::uint32_t value : {x * 255 / (width - 1), y * 255 / (height - 1), (x + y) * 7 % 256, x * y % 200})
        cmyk.push_back(static_cast<std::uint8_t>(value));
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, cmyk.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_CMYK,
                                 &out, &size, TJSAMP_444, 92, flags);
  Bytes bytes(out, out + (status == 0 ? size : 0));
  tjFree(out);
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("tjCompress2 failed");
  return bytes;
}

struct GifFrame {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> indices;  // width × height, row by row
  int transparent = NO_TRANSPARENT_COLOR;
  bool interlaced = false;
};

// `palette` must hold a power of two of colours.
inline Bytes gif_bytes(std::uint32_t width, std::uint32_t height, std::vector<GifColorType> palette,
                       const std::vector<GifFrame>& frames) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &bytes,
      [](GifFileType* file, const GifByteType* data, int length) {
        auto& out = *static_cast<Bytes*>(file->UserData);
        out.insert(out.end(), data, data + length);
        return length;
      },
      &error);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  EGifSetGifVersion(gif, true);
  ColorMapObject* colours = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
  bool ok = EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, colours) == GIF_OK;
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
    GifByteType extension[4];
    const auto length = EGifGCBToExtension(&control, extension);
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
    ok = ok &&
         EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top), static_cast<int>(frame.width),
                          static_cast<int>(frame.height), frame.interlaced, nullptr) == GIF_OK;
    std::vector<std::uint32_t> rows;
    for (const auto& [start, step] :
         frame.interlaced ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                          : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}})
      for (std::uint32_t y = start; y < frame.height; y += step) rows.push_back(y);
    for (const std::uint32_t y : rows) {
      std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                     frame.indices.begin() + (y + 1) * frame.width);
      ok = ok && EGifPutLine(gif, line.data(), static_cast<int>(frame.width)) == GIF_OK;
    }
  }
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(colours);
  if (!ok) throw std::runtime_error("writing a GIF failed");
  return bytes;
}

// Lossless unless `quality` is given. Rgb8 and Rgba8 images only.
inline Bytes webp_bytes(const Image& image, std::optional<float> quality = std::nullopt) {
  const bool alpha = image.layout() == PixelLayout::Rgba8;
  const std::uint8_t* pixels = image.samples<std::uint8_t>().data();
  const int width = static_cast<int>(image.width()), height = static_cast<int>(image.height());
  const int stride = width * (alpha ? 4 : 3);
  std::uint8_t* out = nullptr;
  const std::size_t size = quality ? (alpha ? WebPEncodeRGBA(pixels, width, height, stride, *quality, &out)
                                            : WebPEncodeRGB(pixels, width, height, stride, *quality, &out))
                                   : (alpha ? WebPEncodeLosslessRGBA(pixels, width, height, stride, &out)
                                            : WebPEncodeLosslessRGB(pixels, width, height, stride, &out));
  Bytes bytes(out, out + size);
  WebPFree(out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  return bytes;
}

// An animation of lossless Rgba8 frames, each shown for 100 ms.
inline Bytes animated_webp_bytes(const std::vector<Image>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  const int width = static_cast<int>(frames.front().width()), height = static_cast<int>(frames.front().height());
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  bool ok = encoder != nullptr;
  for (const Image& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    ok = ok && WebPPictureImportRGBA(&picture, frame.samples<std::uint8_t>().data(), width * 4) &&
         WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPData data;
  WebPDataInit(&data);
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(encoder, &data);
  Bytes bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  if (!ok) throw std::runtime_error("animated WebP encoding failed");
  return bytes;
}

struct TiffOptions {
  bool tiled = false;
  std::uint32_t tile_side = 16;  // a multiple of 16
  bool separate_planes = false;  // one plane per sample instead of interleaved samples
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;      // only where the compression takes one
  std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;  // the meaning of an integer image's extra sample
  bool big_endian = false;
};

// What a TIFF's tags say about its samples.
struct TiffSamples {
  std::uint16_t per_pixel = 1;
  std::uint16_t bits = 8;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::vector<std::uint16_t> extra;  // the meanings of the samples after the colour ones
};

// Opens `path` for writing and sets every tag of the layout; rows go four to a strip.
inline TIFF* open_tiff_for_writing(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                   const TiffSamples& samples, const TiffOptions& options) {
  TIFF* tiff = TIFFOpen(path.c_str(), options.big_endian ? "wb" : "wl");
  if (!tiff) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples.per_pixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, samples.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, samples.format);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, options.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression);
  if (options.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, options.predictor);
  if (!samples.extra.empty())
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(samples.extra.size()), samples.extra.data());
  if (options.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, options.tile_side);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, options.tile_side);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
  }
  return tiff;
}

// The file `little` (little-endian) again in big-endian order, its encoded strips or tiles copied as
// they are. Used for the floating-point predictor, whose encoded stream is the same in both orders:
// libtiff 4.5 writes it wrongly for big-endian files, swapping each sample's bytes before predicting.
inline Bytes big_endian_copy(const Bytes& little, std::uint32_t width, std::uint32_t height, const TiffSamples& samples,
                             const TiffOptions& options) {
  const test_support::ScratchFolder scratch;
  TIFF* in = TIFFOpen(scratch.write("little.tif", little).c_str(), "r");
  if (!in) throw std::runtime_error("TIFFOpen failed");
  const auto path = scratch.path() / "big.tif";
  TIFF* out = open_tiff_for_writing(path, width, height, samples, options);
  const std::uint32_t units = options.tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  std::uint64_t* lengths = nullptr;
  bool ok = TIFFGetField(in, options.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &lengths) == 1;
  for (std::uint32_t unit = 0; ok && unit < units; ++unit) {
    Bytes encoded(static_cast<std::size_t>(lengths[unit]));
    ok = ok && (options.tiled ? TIFFReadRawTile(in, unit, encoded.data(), static_cast<tmsize_t>(encoded.size()))
                              : TIFFReadRawStrip(in, unit, encoded.data(), static_cast<tmsize_t>(encoded.size()))) ==
                   static_cast<tmsize_t>(encoded.size());
    ok = ok &&
         (options.tiled ? TIFFWriteRawTile(out, unit, encoded.data(), static_cast<tmsize_t>(encoded.size()))
                        : TIFFWriteRawStrip(out, unit, encoded.data(), static_cast<tmsize_t>(encoded.size()))) >= 0;
  }
  TIFFClose(in);
  TIFFClose(out);
  if (!ok) throw std::runtime_error("copying a TIFF's strips failed");
  return test_support::read_bytes(path);
}

// width × height pixels of interleaved samples in the machine's byte order, written by libtiff in the
// layout `options` asks for, into a file and read back.
inline Bytes write_tiff(std::uint32_t width, std::uint32_t height, const TiffSamples& samples,
                        const std::uint8_t* pixels, const TiffOptions& options) {
  if (options.big_endian && options.predictor == PREDICTOR_FLOATINGPOINT) {
    TiffOptions little = options;
    little.big_endian = false;
    return big_endian_copy(write_tiff(width, height, samples, pixels, little), width, height, samples, options);
  }
  const test_support::ScratchFolder scratch;
  const auto path = scratch.path() / "image.tif";
  TIFF* tiff = open_tiff_for_writing(path, width, height, samples, options);
  const std::size_t sample_bytes = samples.bits / 8u;
  const std::size_t pixel_bytes = samples.per_pixel * sample_bytes;
  const std::size_t unit_pixel_bytes = options.separate_planes ? sample_bytes : pixel_bytes;
  // Pixel (x, y) of the plane, or the whole pixel when samples are interleaved, copied to `to`.
  const auto gather = [&](std::uint32_t x, std::uint32_t y, std::uint16_t plane, std::uint8_t* to) {
    std::copy_n(pixels + (std::size_t{y} * width + x) * pixel_bytes + plane * sample_bytes, unit_pixel_bytes, to);
  };
  bool ok = true;
  for (std::uint16_t plane = 0; plane < (options.separate_planes ? samples.per_pixel : 1); ++plane) {
    if (options.tiled) {
      const std::uint32_t side = options.tile_side;
      for (std::uint32_t ty = 0; ty < height; ty += side)
        for (std::uint32_t tx = 0; tx < width; tx += side) {
          Bytes tile(std::size_t{side} * side * unit_pixel_bytes);
          for (std::uint32_t y = ty; y < std::min(ty + side, height); ++y)
            for (std::uint32_t x = tx; x < std::min(tx + side, width); ++x)
              gather(x, y, plane, tile.data() + ((y - ty) * side + (x - tx)) * unit_pixel_bytes);
          ok = ok && TIFFWriteTile(tiff, tile.data(), tx, ty, 0, plane) >= 0;
        }
      continue;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      Bytes row(width * unit_pixel_bytes);
      for (std::uint32_t x = 0; x < width; ++x) gather(x, y, plane, row.data() + x * unit_pixel_bytes);
      ok = ok && TIFFWriteScanline(tiff, row.data(), y, plane) >= 0;
    }
  }
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("writing a TIFF failed");
  return test_support::read_bytes(path);
}

// Any integer layout.
inline Bytes tiff_bytes(const Image& image, TiffOptions options = {}) {
  const std::uint32_t channels = channel_count(image.layout());
  TiffSamples samples{
      .per_pixel = static_cast<std::uint16_t>(channels),
      .bits = static_cast<std::uint16_t>(bytes_per_sample(image.layout()) * 8),
      .photometric = static_cast<std::uint16_t>(channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
  };
  if (has_alpha(image.layout())) samples.extra = {options.alpha};
  const auto* pixels = bytes_per_sample(image.layout()) == 2
                           ? reinterpret_cast<const std::uint8_t*>(image.samples<std::uint16_t>().data())
                           : image.samples<std::uint8_t>().data();
  return write_tiff(image.width(), image.height(), samples, pixels, options);
}

// A floating-point TIFF. `stored` holds every sample's bit pattern, pixel by pixel, in the width
// `samples.bits` names: half-float bits, a float's or a double's (other widths are written as zeros);
// samples.per_pixel is taken from its length.
inline Bytes float_tiff_bytes(std::uint32_t width, std::uint32_t height, TiffSamples samples,
                              const std::vector<std::uint64_t>& stored, const TiffOptions& options = {}) {
  samples.format = SAMPLEFORMAT_IEEEFP;
  samples.per_pixel = static_cast<std::uint16_t>(stored.size() / (std::size_t{width} * height));
  const std::size_t sample_bytes = samples.bits / 8u;
  Bytes pixels(stored.size() * sample_bytes);
  const auto put = [&]<class Sample>(std::size_t i, Sample sample) {
    std::memcpy(pixels.data() + i * sizeof sample, &sample, sizeof sample);
  };
  for (std::size_t i = 0; i < stored.size(); ++i) switch (samples.bits) {
      case 16: put(i, static_cast<std::uint16_t>(stored[i])); break;
      case 32: put(i, static_cast<std::uint32_t>(stored[i])); break;
      case 64: put(i, stored[i]); break;
      default: break;  // any other width is written as zeros
    }
  return write_tiff(width, height, samples, pixels.data(), options);
}

// A TIFF whose tags describe a width × height image but whose first strip or tile holds 8 bytes and
// the others none: enough to open, and to be refused for what it claims before anything is read.
inline Bytes tiff_claiming(std::uint32_t width, std::uint32_t height, const TiffSamples& samples,
                           const TiffOptions& options = {}) {
  const test_support::ScratchFolder scratch;
  const auto path = scratch.path() / "claim.tif";
  TIFF* tiff = open_tiff_for_writing(path, width, height, samples, options);
  std::uint8_t data[8] = {};
  const bool ok = (options.tiled ? TIFFWriteRawTile(tiff, 0, data, sizeof data)
                                 : TIFFWriteRawStrip(tiff, 0, data, sizeof data)) >= 0;
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("writing a TIFF failed");
  return test_support::read_bytes(path);
}

// An 8-bit palette TIFF; `palette` holds 256 RGB colours of 8 bits each.
inline Bytes palette_tiff_bytes(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& indices,
                                const std::array<std::array<std::uint8_t, 3>, 256>& palette) {
  const test_support::ScratchFolder scratch;
  const auto path = scratch.path() / "palette.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  std::array<std::array<std::uint16_t, 256>, 3> map{};
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t c = 0; c < 3; ++c) map[c][i] = static_cast<std::uint16_t>(palette[i][c] * 257);
  TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  bool ok = true;
  for (std::uint32_t y = 0; y < height; ++y) {
    Bytes row(indices.begin() + y * width, indices.begin() + (y + 1) * width);
    ok = ok && TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
  }
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("writing a TIFF failed");
  return test_support::read_bytes(path);
}

// Bottom-up rows of 24-bit (Rgb8) or 32-bit (Rgba8) pixels in blue, green, red (alpha) order, each
// row padded to 4 bytes.
inline Bytes bitmap_rows(const Image& image) {
  const std::uint32_t channels = channel_count(image.layout());
  const auto samples = image.samples<std::uint8_t>();
  Bytes rows;
  for (std::uint32_t y = image.height(); y-- > 0;) {
    const std::size_t start = rows.size();
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const std::uint8_t* pixel = samples.data() + (std::size_t{y} * image.width() + x) * channels;
      rows.insert(rows.end(), {pixel[2], pixel[1], pixel[0]});
      if (channels == 4) rows.push_back(pixel[3]);
    }
    while ((rows.size() - start) % 4) rows.push_back(0);
  }
  return rows;
}

// The fields of a BMP info header that a fixture chooses; the others are 0, and the resolution 2835
// pixels per metre. A header_size of 12 writes the OS/2 1.x core header (16-bit sides, no
// compression); headers of 52 bytes and more hold the colour masks, of 56 and more the alpha mask
// too; an OS/2 2.x header shorter than 40 bytes is the first header_size bytes of the fields.
struct BmpInfo {
  std::uint32_t header_size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative for rows stored top row first
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
};

inline Bytes bmp_info_header(const BmpInfo& info) {
  Bytes out;
  put_le(out, info.header_size, 4);
  if (info.header_size == 12) {
    put_le(out, static_cast<std::uint32_t>(info.width), 2);
    put_le(out, static_cast<std::uint32_t>(info.height), 2);
    put_le(out, 1, 2);
    put_le(out, info.bits, 2);
    return out;
  }
  put_le(out, static_cast<std::uint32_t>(info.width), 4);
  put_le(out, static_cast<std::uint32_t>(info.height), 4);
  put_le(out, 1, 2);
  put_le(out, info.bits, 2);
  put_le(out, info.compression, 4);
  put_le(out, 0, 4);  // image size, which BI_RGB files may leave 0
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, info.colours_used, 4);
  put_le(out, 0, 4);
  for (const std::uint32_t mask : info.masks) put_le(out, mask, 4);
  out.resize(info.header_size);
  return out;
}

// Palette entries in the stored blue, green, red order, each followed by a 0 byte unless the entries
// are the core header's 3 bytes.
inline Bytes bmp_palette(const std::vector<std::array<std::uint8_t, 3>>& colours, std::size_t entry_bytes = 4) {
  Bytes out;
  for (const auto& colour : colours) {
    out.insert(out.end(), {colour[2], colour[1], colour[0]});
    if (entry_bytes == 4) out.push_back(0);
  }
  return out;
}

// Pixel values of `bits` bits, `width` to a row and top row first, stored bottom-up unless `top_down`
// with each row padded to 4 bytes. Values of up to 8 bits fill each byte from its high bits; wider
// ones are stored least significant byte first.
inline Bytes bmp_rows(std::uint32_t width, std::uint16_t bits, const std::vector<std::uint32_t>& values,
                      bool top_down = false) {
  const std::size_t height = values.size() / width;
  Bytes out;
  for (std::size_t stored = 0; stored < height; ++stored) {
    const std::size_t y = top_down ? stored : height - 1 - stored;
    Bytes row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t value = values[y * width + x];
      if (bits >= 16) {
        put_le(row, value, bits / 8);
        continue;
      }
      const std::uint32_t bit = x * bits;
      if (bit % 8 == 0) row.push_back(0);
      row.back() |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
    }
    while (row.size() % 4) row.push_back(0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

inline Bytes bmp_file(const Bytes& info_and_palette, const Bytes& pixels) {
  Bytes out{'B', 'M'};
  put_le(out, 14 + info_and_palette.size() + pixels.size(), 4);
  put_le(out, 0, 4);
  put_le(out, 14 + info_and_palette.size(), 4);
  out.insert(out.end(), info_and_palette.begin(), info_and_palette.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

inline Bytes bmp_file(const BmpInfo& info, const Bytes& tables, const Bytes& pixels) {
  Bytes head = bmp_info_header(info);
  head.insert(head.end(), tables.begin(), tables.end());
  return bmp_file(head, pixels);
}

// A 24-bit BMP of an Rgb8 image, or for Rgba8 a 32-bit one whose V4 header's bit fields give the
// alpha, as BMP files with alpha store it; rows stored bottom-up.
inline Bytes bmp_bytes(const Image& image) {
  const bool alpha = image.layout() == PixelLayout::Rgba8;
  const BmpInfo info{.header_size = alpha ? 108u : 40u,
                     .width = static_cast<std::int32_t>(image.width()),
                     .height = static_cast<std::int32_t>(image.height()),
                     .bits = static_cast<std::uint16_t>(alpha ? 32 : 24),
                     .compression = alpha ? 3u : 0u,
                     .masks = alpha ? std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000}
                                    : std::array<std::uint32_t, 4>{}};
  return bmp_file(info, {}, bitmap_rows(image));
}

// An 8-bit palette BMP with rows stored top-down (negative height).
inline Bytes palette_bmp_bytes(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& indices,
                               const std::vector<std::array<std::uint8_t, 3>>& palette) {
  const BmpInfo info{.width = static_cast<std::int32_t>(width),
                     .height = -static_cast<std::int32_t>(height),
                     .bits = 8,
                     .colours_used = static_cast<std::uint32_t>(palette.size())};
  return bmp_file(info, bmp_palette(palette), bmp_rows(width, 8, {indices.begin(), indices.end()}, true));
}

// A 16 × 16 RLE-compressed BMP (RLE8 for 8 bits, RLE4 for 4) that uses every code: encoded runs,
// absolute runs of odd and even length, ends of line before the row is full, deltas along the row
// and up a row, and an end of bitmap that leaves the top two rows unpainted.
inline Bytes rle_bmp_bytes(std::uint16_t bits) {
  const bool four = bits == 4;
  Bytes codes;
  const auto add = [&codes](const Bytes& more) { codes.insert(codes.end(), more.begin(), more.end()); };
  for (std::uint8_t y = 0; y < 14; ++y) {
    const std::uint8_t colour = static_cast<std::uint8_t>(y % 5 + 1);
    add({5, static_cast<std::uint8_t>(four ? colour << 4 | (y % 3 + 1) : colour)});
    // Three pixels 1, 2, 3: an odd count, so RLE8 pads its three bytes; RLE4 packs them in two.
    add({0, 3});
    add(four ? Bytes{0x12, 0x30} : Bytes{1, 2, 3, 0});
    if (y % 2) {
      add({0, 4});
      add(four ? Bytes{0x45, 0x67} : Bytes{4, 5, 6, 7});
    }
    if (y % 4 == 2) add({0, 2, 2, 0});
    add(y == 5 ? Bytes{0, 2, 0, 1} : Bytes{0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (std::uint8_t i = 0; i < 8; ++i)
    palette.push_back({static_cast<std::uint8_t>(i * 32), static_cast<std::uint8_t>(255 - i * 16), 77});
  const BmpInfo info{.width = 16, .height = 16, .bits = bits, .compression = four ? 2u : 1u, .colours_used = 8};
  return bmp_file(info, bmp_palette(palette), codes);
}

// An icon bitmap: header with doubled height, colour rows, then the 1-bit mask rows (1 = transparent;
// `transparent` lists pixels as y * width + x), all bottom-up.
inline Bytes icon_bitmap(const Image& image, const std::vector<std::size_t>& transparent = {}) {
  Bytes out = bmp_info_header({.width = static_cast<std::int32_t>(image.width()),
                               .height = static_cast<std::int32_t>(image.height() * 2),
                               .bits = static_cast<std::uint16_t>(channel_count(image.layout()) * 8)});
  const Bytes rows = bitmap_rows(image);
  out.insert(out.end(), rows.begin(), rows.end());
  const std::size_t mask_row = (image.width() + 31) / 32 * 4;
  Bytes mask(mask_row * image.height());
  for (const std::size_t pixel : transparent) {
    const std::size_t x = pixel % image.width(), y = pixel / image.width();
    mask[(image.height() - 1 - y) * mask_row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

struct IcoEntry {
  std::uint32_t width = 0;  // as listed in the directory; 256 is written as 0
  std::uint32_t height = 0;
  std::uint16_t bit_count = 32;
  Bytes payload;  // a PNG file or an icon bitmap
};

inline Bytes ico_bytes(const std::vector<IcoEntry>& entries) {
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, entries.size(), 2);
  std::size_t offset = 6 + 16 * entries.size();
  for (const IcoEntry& entry : entries) {
    out.push_back(static_cast<std::uint8_t>(entry.width % 256));
    out.push_back(static_cast<std::uint8_t>(entry.height % 256));
    out.push_back(0);
    out.push_back(0);
    put_le(out, 1, 2);
    put_le(out, entry.bit_count, 2);
    put_le(out, entry.payload.size(), 4);
    put_le(out, offset, 4);
    offset += entry.payload.size();
  }
  for (const IcoEntry& entry : entries) out.insert(out.end(), entry.payload.begin(), entry.payload.end());
  return out;
}

// A PNG made of the signature and an IHDR chunk claiming width × height (8-bit RGB), nothing more.
inline Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  put_be(out, 13, 4);
  const std::size_t type_at = out.size();
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_be(out, width, 4);
  put_be(out, height, 4);
  out.insert(out.end(), {8, 2, 0, 0, 0});
  put_be(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at), 4);
  return out;
}

}  // namespace tessel::core::testing
