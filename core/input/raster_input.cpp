// Loading a raster source, and the one extension table that picks the decoder for both the header
// probe and the decode.
#include "input/raster_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "input/raster_codec.h"
#include "input/source_file.h"
#include "pixels/image_processor.h"

namespace tessel::core {
namespace {

// The figures are written out in the text, so they have to change together with kMaxRasterPixels
// and kMaxRasterSide.
constexpr std::string_view kOverLimits = "Raster input exceeds 32 million pixels or 32768 pixels per side";

struct Extension {
  std::string_view name;
  RasterFormat format;
};
// Names must be in lower case, because the lookup folds only the path's extension.
// raster_extensions returns them in this order, with both spellings of JPEG and TIFF.
constexpr Extension kExtensions[] = {
    {"png", RasterFormat::Png},  {"jpg", RasterFormat::Jpeg},  {"jpeg", RasterFormat::Jpeg},
    {"gif", RasterFormat::Gif},  {"webp", RasterFormat::WebP}, {"bmp", RasterFormat::Bmp},
    {"tif", RasterFormat::Tiff}, {"tiff", RasterFormat::Tiff}, {"ico", RasterFormat::Ico},
};

// Keeps both functions of a format together, so that the header check and the decode cannot end up
// with different decoders.
struct Codec {
  std::expected<raster_codec::Dimensions, ZevodonError> (*probe)(std::FILE*);
  std::expected<Image, ZevodonError> (*decode)(std::FILE*, const raster_codec::DecodeLimits&);
};

// There is no default case: a new RasterFormat needs its own line here, since a value that matches
// no case reaches std::unreachable, which is undefined behaviour.
Codec codec_for(RasterFormat format) {
  switch (format) {
    case RasterFormat::Png: return {raster_codec::probe_png, raster_codec::decode_png};
    case RasterFormat::Jpeg: return {raster_codec::probe_jpeg, raster_codec::decode_jpeg};
    case RasterFormat::Gif: return {raster_codec::probe_gif, raster_codec::decode_gif};
    case RasterFormat::WebP: return {raster_codec::probe_webp, raster_codec::decode_webp};
    case RasterFormat::Bmp: return {raster_codec::probe_bmp, raster_codec::decode_bmp};
    case RasterFormat::Tiff: return {raster_codec::probe_tiff, raster_codec::decode_tiff};
    case RasterFormat::Ico: return {raster_codec::probe_ico, raster_codec::decode_ico};
  }
  std::unreachable();
}

// Opened for reading through a buffer of kDecoderReadBuffer bytes.
std::expected<raster_codec::FilePtr, std::error_code> open_buffered(const std::filesystem::path& path) {
  raster_codec::FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(std::error_code(errno, std::system_category()));
  // The buffer has to be set before the first read from the stream. On failure the FilePtr closes
  // the file as the function returns.
  if (std::setvbuf(file.get(), nullptr, _IOFBF, kDecoderReadBuffer) != 0)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  return file;
}

// Takes the format already looked up and turns a missing one into an error before the file is
// opened. Errors are plain text, because load_image puts its own prefix in front of them.
std::expected<raster_codec::Dimensions, std::string> probe(const std::filesystem::path& path,
                                                           std::optional<RasterFormat> format) {
  if (!format) {
    // The extension is fetched again only to word the message: "notes" has none, while "notes.txt"
    // has one that is not in the table.
    const auto extension = source_extension(path);
    if (!extension) return std::unexpected("The file name has no extension that names an image format");
    return std::unexpected(fmt::format("The file extension \"{}\" names no supported image format", *extension));
  }
  const auto file = open_buffered(path);
  if (!file) return std::unexpected(file.error().message());
  const auto size = codec_for(*format).probe(file->get());
  if (!size) return std::unexpected(size.error().message());
  return *size;
}

}  // namespace

// The comparison is exact and case-sensitive: "image/jpeg" is found, but "image/JPEG" and
// "image/jpg" give nothing.
std::optional<RasterFormat> raster_format_of_mime(std::string_view mime) {
  constexpr std::pair<std::string_view, RasterFormat> kMimeTypes[] = {
      {"image/png", RasterFormat::Png},   {"image/jpeg", RasterFormat::Jpeg}, {"image/gif", RasterFormat::Gif},
      {"image/webp", RasterFormat::WebP}, {"image/bmp", RasterFormat::Bmp},   {"image/tiff", RasterFormat::Tiff},
      {"image/x-icon", RasterFormat::Ico}};
  for (const auto& [name, format] : kMimeTypes) {
    if (name == mime) return format;
  }
  return std::nullopt;
}

// Empty input, a stream that cannot be made and an unreadable header all give the same empty
// result; the decoder's error text is dropped. No raster limits are applied here, so a caller that
// needs them has to ask exceeds_raster_limits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_raster_bytes(std::span<const std::uint8_t> bytes,
                                                                          RasterFormat format) {
  const auto file = raster_codec::open_memory(bytes);
  if (!file) return std::nullopt;
  const auto size = codec_for(format).probe(file.get());
  if (!size) return std::nullopt;
  return std::pair{size->width, size->height};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_embedded_raster(std::span<const std::uint8_t> bytes,
                                                                             std::string_view mime) {
  const auto format = raster_format_of_mime(mime);
  if (!format) return std::nullopt;
  return probe_raster_bytes(bytes, *format);
}

std::vector<std::string_view> raster_extensions() {
  std::vector<std::string_view> names;
  for (const Extension& known : kExtensions) names.push_back(known.name);
  return names;
}

// For "Photo.JPG" the extension is "JPG", which matches "jpg" and gives Jpeg. The file is not
// opened, so the content has no say in the choice.
std::optional<RasterFormat> raster_format(const std::filesystem::path& path) {
  const auto extension = source_extension(path);
  if (!extension) return std::nullopt;
  const auto* found = std::ranges::find_if(
      kExtensions, [&](const Extension& known) { return equals_ignoring_ascii_case(*extension, known.name); });
  if (found == std::end(kExtensions)) return std::nullopt;
  return found->format;
}

// Both bounds are inclusive. 8000x4000 is exactly 32,000,000 pixels and passes, 8000x4001 is
// refused for its area, and 40000x1 is refused for its side although its area is tiny.
bool exceeds_raster_limits(std::uint32_t width, std::uint32_t height) {
  return std::max(width, height) > kMaxRasterSide || std::uint64_t{width} * height > kMaxRasterPixels;
}

// Runs the checks from cheapest to dearest: file size, extension, header dimensions, and only then
// the decode. The first failure ends the load, so the limits are settled before any memory is
// spent on pixels.
std::expected<Image, ZevodonError> load_image(const std::filesystem::path& path, const ImageProcessor& settings) {
  if (auto size = checked_source_size(path, settings.max_file_size); !size) return std::unexpected(size.error());

  const auto format = raster_format(path);
  const auto probed = probe(path, format);
  if (!probed) return std::unexpected(ZevodonError::invalid_input("Cannot read image dimensions: " + probed.error()));
  if (exceeds_raster_limits(probed->width, probed->height))
    return std::unexpected(ZevodonError::invalid_input(std::string(kOverLimits)));

  // Opened afresh because the probe closed its own stream on return; the decoder therefore starts
  // at the first byte.
  const auto file = open_buffered(path);
  if (!file) return std::unexpected(ZevodonError::io(file.error()));
  // The format holds a value here, since probe fails without one. The probed width and height
  // become the decoder's side limits, so a decode that finds a larger image than the header check
  // approved is refused.
  auto image = codec_for(*format).decode(file->get(), {probed->width, probed->height, kDecoderAllocationLimit});
  if (!image)
    return std::unexpected(ZevodonError::invalid_input(
        fmt::format("Cannot load image from {}: {}", display_path(path), image.error().message())));

  // Measured on the decoded image rather than the probed size. A side equal to min_size is
  // accepted.
  if (image->width() < settings.min_size || image->height() < settings.min_size)
    return std::unexpected(ZevodonError::image_too_small({settings.min_size, image->width(), image->height()}));
  return image;
}

}  // namespace tessel::core
