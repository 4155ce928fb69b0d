/*
 * Sums squared sample differences over black and white backgrounds and turns their mean into a
 * capped decibel figure.
 */
#include "psnr.h"

#include <algorithm>
#include <cmath>

namespace tessel::bench {

double composite_psnr(const PremultipliedImage& reference, const PremultipliedImage& icon) {
  double squared = 0;
  for (std::size_t p = 0; p < reference.samples.size(); p += 4) {
    const double alpha_gap = double(reference.samples[p + 3]) - icon.samples[p + 3];
    for (int c = 0; c < 3; ++c) {
      const double over_black = double(reference.samples[p + c]) - icon.samples[p + c];
      // Over white each adds (1 - alpha) x 1, so the difference loses the alpha difference.
      const double over_white = over_black - alpha_gap;
      squared += over_black * over_black + over_white * over_white;
    }
  }
  // Six samples per pixel: three colours over each of two backgrounds.
  const double samples = double(reference.samples.size()) / 4 * 6;
  const double mse = squared / samples;
  // The logarithm needs a positive mean; 0.0001, for example, gives 40 dB.
  if (mse <= 0) return kPerfectPsnr;
  return std::min(kPerfectPsnr, -10 * std::log10(mse));
}

}  // namespace tessel::bench
