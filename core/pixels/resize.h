// resize.h: resampling that keeps the colour of transparent artwork out of its edges.
#pragma once
#include <cstdint>

#include "pixels/image.h"

namespace tessel::core {

// Triangle (support 1) and Lanczos3 (support 3) widen their support by the reduction factor when
// shrinking, so that every source pixel counts.
enum class ResizeFilter { Triangle, Lanczos3 };

// Resamples premultiplied float RGBA and returns 8-bit RGBA with straight alpha. With `exact` the
// result is width × height; otherwise it is the largest size inside width × height with the source's
// aspect ratio (each side at least 1), and a source of exactly width × height is only converted.
Image resize_alpha_aware(const Image& source, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                         bool exact);

// A block of an image: width × height pixels whose top-left pixel is (x, y), inside the image.
struct PixelWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The same for the window of `source` taken as an image of its own, read in place.
Image resize_alpha_aware(const Image& source, PixelWindow window, std::uint32_t width, std::uint32_t height,
                         ResizeFilter filter, bool exact);

}  // namespace tessel::core
