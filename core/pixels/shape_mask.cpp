/*
 * Sets alpha to 0 for each pixel whose index falls outside a rounded square or a circle, leaving
 * the colour channels and the pixels inside the shape as they were; a square shape returns at
 * once.
 */
#include "pixels/shape_mask.h"

#include <algorithm>

namespace tessel::core {
namespace {

bool outside_rounded(float x, float y, float w, float h, float r) {
  if (!((x < r || x > w - r) && (y < r || y > h - r))) return false;
  // Indices stand for pixel centres, hence the half: at 100 × 100 with r = 20 the left arc is
  // centred on 19.5, and pixel (0, 0) has squared distance 760.5 against 400, so it is cleared.
  const float cx = x < r ? r - 0.5f : w - r - 0.5f;
  const float cy = y < r ? r - 0.5f : h - r - 0.5f;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r;
}

bool outside_circle(float x, float y, float w, float h) {
  const float dx = x - w / 2 + 0.5f;
  const float dy = y - h / 2 + 0.5f;
  const float radius = std::min(w, h) / 2;
  return dx * dx + dy * dy > radius * radius;
}

}  // namespace

void clear_corners(Image& image, BackgroundShape shape) {
  if (shape == BackgroundShape::Square) return;
  const float w = static_cast<float>(image.width());
  const float h = static_cast<float>(image.height());
  const float r = std::max(std::min(w, h) * 0.2f, 1.0f);
  auto pixels = image.samples<std::uint8_t>();
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const float fx = static_cast<float>(x);
      const float fy = static_cast<float>(y);
      const bool outside =
          shape == BackgroundShape::Rounded ? outside_rounded(fx, fy, w, h, r) : outside_circle(fx, fy, w, h);
      if (outside) pixels[(std::size_t{y} * image.width() + x) * 4 + 3] = 0;
    }
  }
}

}  // namespace tessel::core
