// image_processor.h: the image settings, and fitting one source image to the shape of one output.
#pragma once
#include <cstdint>
#include <expected>
#include <variant>

#include "config/colour.h"
#include "config/config.h"
#include "error.h"
#include "pixels/image.h"
#include "pixels/resize.h"

namespace tessel::core {

struct RgbaColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  friend bool operator==(const RgbaColour&, const RgbaColour&) = default;
};

// What an output is flattened onto: nothing, an opaque colour (alpha 255), or a colour with its own alpha.
using Background = std::variant<std::monostate, RgbColour, RgbaColour>;

// One RGBA pixel packed with red in the lowest byte.
constexpr std::uint32_t packed_rgba(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
  return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16 | std::uint32_t{alpha} << 24;
}

// Built once per run and shared read-only; every operation is a pure function of its inputs and these
// settings. Sides are computed in 32-bit float and rounded half away from zero. Results are 8-bit RGBA
// with straight alpha unless said otherwise.
struct ImageProcessor {
  // Largest source file in bytes.
  std::uint64_t max_file_size = 52'428'800;
  // Smallest raster source side.
  std::uint32_t min_size = 16;
  // Transparent margin on every side, as a fraction of the side (0 to 0.4).
  float padding = 0.0f;
  // Results whose larger side reaches this are resampled with Lanczos-3.
  std::uint32_t lanczos_threshold = 256;

  // The source fitted to width × height by `mode` (auto crops square outputs and fits the others),
  // leaving the padding except for maskable outputs. An unpadded crop that already has the size comes
  // back untouched, in the source's layout.
  std::expected<Image, ZevodonError> process_image(const Image& source, std::uint32_t width, std::uint32_t height,
                                                   ProcessingMode mode, CropPosition anchor) const;

  // The largest region of the source with the aspect ratio width:height, placed at the anchor, in the
  // source's own layout.
  std::expected<Image, ZevodonError> crop_to_aspect_ratio(const Image& source, std::uint32_t width,
                                                          std::uint32_t height, CropPosition anchor) const;

  // The source resized to fit width × height (unless it already is that size) and centred on a fully
  // transparent canvas_width × canvas_height canvas.
  Image composite_centered(const Image& source, std::uint32_t width, std::uint32_t height, std::uint32_t canvas_width,
                           std::uint32_t canvas_height) const;

  Image apply_background(Image image, const Background& background) const;
  // The image flattened onto a canvas filled with (red, green, blue, alpha).
  Image apply_solid_background(Image image, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                               std::uint8_t alpha) const;

  // Whether rendering a source_width × source_height source to width × height in `mode` with `padding`
  // would have to enlarge the artwork.
  static bool requires_upscaling(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                                 std::uint32_t height, ProcessingMode mode, float padding);

  // Lanczos-3 from `lanczos_threshold` and up to 16, triangle in between.
  ResizeFilter filter_for(std::uint32_t larger_side) const;
};

// round(value) in 32-bit float, halves away from zero, at least 1 and at most `limit`; NaN and
// infinities land on the bounds. Every side the fitting computes is rounded this way.
std::uint32_t rounded_side(float value, std::uint32_t limit);

// The image resized to 84 % of width × height with Lanczos-3 and centred on a width × height canvas
// filled with `fill` (a packed_rgba value), the margin some platforms expect around their icons.
Image platform_margin(const Image& image, std::uint32_t width, std::uint32_t height, std::uint32_t fill);

}  // namespace tessel::core
