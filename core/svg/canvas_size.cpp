/*
 * Finds one scale for both sides of a document, the smallest allowed by the requested short side,
 * the long-side limit and the area limit, so the proportions hold up to rounding.
 */
#include "svg/canvas_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pixels/image_processor.h"

namespace tessel::core::svg_canvas {

std::expected<Size, ZevodonError> size_for(float width, float height, std::uint32_t short_side) {
  constexpr float kLongSide = 8192.0f;
  constexpr float kArea = 32'000'000.0f;
  constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t kSideGuard = std::uint32_t{1} << 29;
  // Negated so that NaN is refused as well.
  if (!(width > 0.0f) || !(height > 0.0f))
    return std::unexpected(ZevodonError::invalid_input("SVG declares no usable dimensions"));
  // If width × height overflows to infinity the root is 0; the floor keeps the scale positive.
  const float area_scale = std::max(std::sqrt(kArea / (width * height)), std::numeric_limits<float>::min());
  // For 100 × 10 and a short side of 1024 the candidates are 102.4, 81.92 and about 179, so the
  // long side decides and becomes 8192.
  const float scale = std::min(
      {static_cast<float>(short_side) / std::min(width, height), kLongSide / std::max(width, height), area_scale});
  const Size size{rounded_side(width * scale, kUnbounded), rounded_side(height * scale, kUnbounded)};
  if (size.width >= kSideGuard)
    return std::unexpected(
        ZevodonError::invalid_input(fmt::format("SVG could not be rasterised at {}x{}", size.width, size.height)));
  return size;
}

ZevodonError not_rasterised(Size size, std::string_view reason) {
  return ZevodonError::invalid_input(
      fmt::format("SVG could not be rasterised at {}x{}: {}", size.width, size.height, reason));
}

}  // namespace tessel::core::svg_canvas
