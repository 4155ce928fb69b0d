// canvas_size.h: the canvas an SVG document is drawn on, worked out alike by the parent, which
// receives the pixels, and by the renderer child, which draws them.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace tessel::core::svg_canvas {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The canvas whose short side reaches `short_side` for a document of intrinsic size width × height,
// within 8,192 pixels on the long side and 32 million pixels in area, each side at least 1. Errors,
// InvalidInput: "SVG declares no usable dimensions" and "SVG could not be rasterised at {W}x{H}".
std::expected<Size, ZevodonError> size_for(float width, float height, std::uint32_t short_side);

// "SVG could not be rasterised at {W}x{H}: {reason}".
ZevodonError not_rasterised(Size size, std::string_view reason);

}  // namespace tessel::core::svg_canvas
