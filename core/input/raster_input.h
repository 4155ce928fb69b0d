// raster_input.h: the raster format a file name selects, and the fixed limits every raster source
// meets. Loading itself is ImageProcessor::load_image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tessel::core {

inline constexpr std::uint64_t kMaxRasterPixels = 32'000'000;
inline constexpr std::uint32_t kMaxRasterSide = 32'768;
// The most a decoder may allocate for one image, pixels and the library's own buffers together.
inline constexpr std::uint64_t kDecoderAllocationLimit = 268'435'456;
inline constexpr std::size_t kDecoderReadBuffer = 8'192;

enum class RasterFormat { Png, Jpeg, Gif, WebP, Bmp, Tiff, Ico };

// From the file-name extension alone, ASCII case ignored: png; jpg, jpeg; gif; webp; bmp; tif, tiff;
// ico. Nothing for any other or a missing extension.
std::optional<RasterFormat> raster_format(const std::filesystem::path& path);

// The MIME type of a raster data URL, as the SVG resolver names it: image/png, image/jpeg, image/gif,
// image/webp, image/bmp, image/tiff or image/x-icon.
std::optional<RasterFormat> raster_format_of_mime(std::string_view mime);

// Width and height from the header of an image held in memory, or nothing when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_raster_bytes(std::span<const std::uint8_t> bytes,
                                                                          RasterFormat format);

// Whether a source of this size is refused before its pixels are decoded.
bool exceeds_raster_limits(std::uint32_t width, std::uint32_t height);

}  // namespace tessel::core
