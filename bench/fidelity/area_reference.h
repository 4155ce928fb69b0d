// area_reference.h: the picture an icon of a square size ought to be, taken from its source by
// averaging areas: the source's centred square, each icon pixel the exact mean of the source area
// it covers, partly covered source pixels counted by the fraction covered.
#pragma once
#include <cstdint>
#include <vector>

#include "pixels/image.h"

namespace tessel::bench {

// RGBA floats from 0 to 1 with colour multiplied by alpha, row by row.
struct PremultipliedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> samples;
};

PremultipliedImage premultiplied(const core::Image& image);

// The side x side reduction of the centred square of `source` (its shorter side long); side is at
// most that shorter side.
PremultipliedImage area_average(const PremultipliedImage& source, std::uint32_t side);

}  // namespace tessel::bench
