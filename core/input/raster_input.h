// raster_input.h: loading a raster source, the format a file name selects, and the fixed limits
// every raster source meets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core {

struct ImageProcessor;

inline constexpr std::uint64_t kMaxRasterPixels = 32'000'000;
inline constexpr std::uint32_t kMaxRasterSide = 32'768;
// The most a decoder may allocate for one image, pixels and the library's own buffers together.
inline constexpr std::uint64_t kDecoderAllocationLimit = 268'435'456;
inline constexpr std::size_t kDecoderReadBuffer = 8'192;

enum class RasterFormat { Png, Jpeg, Gif, WebP, Bmp, Tiff, Ico };

// From the file-name extension alone, ASCII case ignored: png; jpg, jpeg; gif; webp; bmp; tif, tiff;
// ico. Nothing for any other or a missing extension.
std::optional<RasterFormat> raster_format(const std::filesystem::path& path);

// The extensions raster_format knows, in lower case.
std::vector<std::string_view> raster_extensions();

// The MIME type of a raster data URL, as the SVG resolver names it: image/png, image/jpeg, image/gif,
// image/webp, image/bmp, image/tiff or image/x-icon.
std::optional<RasterFormat> raster_format_of_mime(std::string_view mime);

// Width and height from the header of an image held in memory, or nothing when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_raster_bytes(std::span<const std::uint8_t> bytes,
                                                                          RasterFormat format);

// A raster source (not SVG: see is_svg_path) decoded in its own pixel layout, refused unless it is
// at most settings.max_file_size bytes, within the raster limits by its header, decodable within
// those limits, and at least settings.min_size pixels on each side. The format comes from the file
// name's extension alone.
std::expected<Image, ZevodonError> load_image(const std::filesystem::path& path, const ImageProcessor& settings);

// The same for a raster data URL of an SVG source, whose format the resolver names by `mime`:
// embedded images are measured by the same header probes as raster files.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_embedded_raster(std::span<const std::uint8_t> bytes,
                                                                             std::string_view mime);

// Whether a source of this size is refused before its pixels are decoded.
bool exceeds_raster_limits(std::uint32_t width, std::uint32_t height);

}  // namespace tessel::core
