#include "area_reference.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tessel::bench {
namespace {

// How much of each source pixel one output pixel covers along one axis, in source pixels.
struct Coverage {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Output pixel i of `count` covers [origin + i * step, origin + (i + 1) * step) of a source axis
// `length` pixels long; rounding never reaches past its end.
std::vector<Coverage> coverages(double origin, double step, std::uint32_t count, std::uint32_t length) {
  std::vector<Coverage> result(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double begin = origin + i * step;
    const double end = begin + step;
    const auto first = static_cast<std::uint32_t>(std::floor(begin));
    const auto last = std::min(length, static_cast<std::uint32_t>(std::ceil(end)));
    result[i].first = first;
    for (std::uint32_t k = first; k < last; ++k) {
      const double covered = std::min(end, k + 1.0) - std::max(begin, double(k));
      result[i].weights.push_back(covered > 0 ? covered / step : 0.0);
    }
  }
  return result;
}

}  // namespace

PremultipliedImage premultiplied(const core::Image& image) {
  PremultipliedImage result{image.width(), image.height(), std::vector<float>(image.pixel_count() * 4)};
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    const std::span<float> row(result.samples.data() + std::size_t{y} * image.width() * 4,
                               std::size_t{image.width()} * 4);
    image.row_to_premultiplied_rgba_f32(0, y, row);
  }
  return result;
}

PremultipliedImage area_average(const PremultipliedImage& source, std::uint32_t side) {
  const double square = std::min(source.width, source.height);
  const double step = square / side;
  const auto across = coverages((source.width - square) / 2, step, side, source.width);
  const auto down = coverages((source.height - square) / 2, step, side, source.height);

  // Rows first: every source row reduced to `side` columns, in double to keep long sums exact.
  std::vector<double> narrowed(std::size_t{source.height} * side * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const float* row = source.samples.data() + std::size_t{y} * source.width * 4;
    double* out = narrowed.data() + std::size_t{y} * side * 4;
    for (std::uint32_t x = 0; x < side; ++x) {
      for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
        const float* pixel = row + (std::size_t{across[x].first} + k) * 4;
        for (int c = 0; c < 4; ++c) out[x * 4 + c] += across[x].weights[k] * pixel[c];
      }
    }
  }

  PremultipliedImage result{side, side, std::vector<float>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    std::vector<double> sum(std::size_t{side} * 4);
    for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
      const double* row = narrowed.data() + (std::size_t{down[y].first} + k) * side * 4;
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += down[y].weights[k] * row[i];
    }
    std::copy(sum.begin(), sum.end(), result.samples.begin() + std::size_t{y} * side * 4);
  }
  return result;
}

}  // namespace tessel::bench
