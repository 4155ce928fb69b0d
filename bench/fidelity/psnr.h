// psnr.h: how close an icon is to its reference, as seen on a dark and on a light page.
#pragma once
#include "area_reference.h"

namespace tessel::bench {

// Both images composited over black and over white; the PSNR in dB (peak 1) of the red, green and
// blue samples of the two composites together. Identical images give kPerfectPsnr. The images
// must have the same size.
double composite_psnr(const PremultipliedImage& reference, const PremultipliedImage& icon);

inline constexpr double kPerfectPsnr = 99.0;

}  // namespace tessel::bench
