/*
 * Resamples an image in two passes, rows and then columns, each using a table of weights worked
 * out for its axis. Colour is multiplied by alpha before the passes and divided by the resampled
 * alpha afterwards, so a source pixel influences colour only as far as it is visible. A pass is
 * skipped when its side keeps its length. The column pass expects rows that already have the
 * target width, so the two cannot simply be swapped.
 */
#include "resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tessel::core {
namespace {

constexpr double kMaxSide = 4294967295.0;

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

// The tighter side sets the ratio: 400 × 300 into 100 × 100 gives 0.25 and 100 × 75. The lower
// clamp keeps thin images alive, as 1000 × 1 would otherwise round to a height of 0. Source sides
// must not be 0.
Size fit_within(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                std::uint32_t height) {
  const double ratio = std::min(static_cast<double>(width) / source_width,
                                static_cast<double>(height) / source_height);
  const auto side = [](double value) { return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, kMaxSide)); };
  return {side(source_width * ratio), side(source_height * ratio)};
}

double sinc(double x) {
  // The limit at 0, where the formula below would divide 0 by 0.
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

// Triangle or Lanczos-3 at distance x; nearest-neighbour takes no kernel.
double kernel(ResizeFilter filter, double x) {
  x = std::abs(x);
  if (filter == ResizeFilter::Triangle) return x < 1.0 ? 1.0 - x : 0.0;
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double support(ResizeFilter filter) { return filter == ResizeFilter::Triangle ? 1.0 : 3.0; }

// The weights of one axis, computed once per call. Every output position reads the same number of
// consecutive source positions starting at `first`, so the inner loops have a fixed trip count;
// positions outside the filter's window carry weight 0.
struct AxisWeights {
  std::size_t taps = 1;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // output position × taps
};

AxisWeights axis_weights(ResizeFilter filter, std::uint32_t in, std::uint32_t out) {
  AxisWeights axis;
  axis.first.resize(out);
  const double ratio = static_cast<double>(in) / out;
  if (filter == ResizeFilter::Nearest) {
    axis.weights.assign(out, 1.0f);
    // Samples the source pixel under the output pixel's centre: from 4 to 2 pixels, outputs 0 and
    // 1 read sources 1 and 3. The minimum keeps the index inside the source.
    for (std::uint32_t o = 0; o < out; ++o)
      axis.first[o] = std::min(static_cast<std::uint32_t>((o + 0.5) * ratio), in - 1);
    return axis;
  }
  // When shrinking, the kernel is stretched by the ratio; when enlarging it keeps its natural
  // width, since a narrower one could miss source pixels.
  const double scale = std::max(ratio, 1.0);
  const double radius = support(filter) * scale;
  std::vector<std::uint32_t> low(out);
  std::vector<std::uint32_t> high(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    low[o] = static_cast<std::uint32_t>(std::clamp(std::floor(centre - radius), 0.0, in - 1.0));
    high[o] = static_cast<std::uint32_t>(std::clamp(std::ceil(centre + radius), 0.0, in - 1.0));
    axis.taps = std::max<std::size_t>(axis.taps, high[o] - low[o] + 1);
  }
  axis.weights.assign(out * axis.taps, 0.0f);
  std::vector<double> window(axis.taps);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    // Moves the start back when a full run of taps would pass the end. For Triangle from 8 to 2
    // pixels the windows are 0 to 6 and 2 to 7, so taps is 7 and the second run starts at 1, where
    // the weight is 0. Both ends were clamped to the source, so taps never exceeds `in`.
    axis.first[o] = std::min(low[o], static_cast<std::uint32_t>(in - axis.taps));
    double sum = 0.0;
    for (std::size_t k = 0; k < axis.taps; ++k) {
      const std::uint32_t position = axis.first[o] + static_cast<std::uint32_t>(k);
      const bool inside = position >= low[o] && position <= high[o];
      window[k] = inside ? kernel(filter, (position + 0.5 - centre) / scale) : 0.0;
      sum += window[k];
    }
    // Dividing by the sum makes the weights add up to 1 even where the image edge cuts the window;
    // in that example output 0 sums to 3.5 instead of 4 and would come out too dark. An all-zero
    // window stays zero.
    if (sum == 0.0) sum = 1.0;
    for (std::size_t k = 0; k < axis.taps; ++k)
      axis.weights[o * axis.taps + k] = static_cast<float>(window[k] / sum);
  }
  return axis;
}

// Resamples each row of RGBA pixels from `in_width` to `out_width` pixels.
std::vector<float> resample_rows(std::span<const float> in, std::uint32_t in_width, std::uint32_t rows,
                                 std::uint32_t out_width, ResizeFilter filter) {
  const AxisWeights axis = axis_weights(filter, in_width, out_width);
  std::vector<float> out(std::size_t{out_width} * rows * 4);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const float* row = in.data() + std::size_t{y} * in_width * 4;
    float* target = out.data() + std::size_t{y} * out_width * 4;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const float* weights = axis.weights.data() + x * axis.taps;
      const float* pixels = row + std::size_t{axis.first[x]} * 4;
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < axis.taps; ++k)
        for (int c = 0; c < 4; ++c) sum[c] += weights[k] * pixels[4 * k + c];
      std::copy_n(sum, 4, target + std::size_t{x} * 4);
    }
  }
  return out;
}

// Resamples each column of RGBA pixels from `in_height` to `out_height` pixels, a whole row at a time.
std::vector<float> resample_columns(std::span<const float> in, std::uint32_t width, std::uint32_t in_height,
                                    std::uint32_t out_height, ResizeFilter filter) {
  const AxisWeights axis = axis_weights(filter, in_height, out_height);
  const std::size_t row_length = std::size_t{width} * 4;
  std::vector<float> out(row_length * out_height);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    float* target = out.data() + y * row_length;
    for (std::size_t k = 0; k < axis.taps; ++k) {
      const float weight = axis.weights[y * axis.taps + k];
      const float* row = in.data() + (axis.first[y] + k) * row_length;
      // Accumulates into the zeros the vector was created with, and walks memory in row order
      // rather than jumping a row for each sample.
      for (std::size_t i = 0; i < row_length; ++i) target[i] += weight * row[i];
    }
  }
  return out;
}

// Lanczos has negative lobes, so sums can fall below 0 or exceed 1. NaN fails the comparison and
// becomes 0.
float unit_clamp(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

std::uint8_t to_byte(float unit) { return static_cast<std::uint8_t>(std::round(unit * 255.0f)); }

}  // namespace

Image resize_alpha_aware(const Image& source, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                         bool exact) {
  const std::uint32_t source_width = source.width();
  const std::uint32_t source_height = source.height();
  // Nothing to sample: the result is transparent.
  if (source_width == 0 || source_height == 0) return Image(width, height, PixelLayout::Rgba8);
  const Size target = exact || (source_width == width && source_height == height)
                          ? Size{width, height}
                          : fit_within(source_width, source_height, width, height);
  // Only an exact request gets here, as fit_within returns at least 1 for each side.
  if (target.width == 0 || target.height == 0) return Image(target.width, target.height, PixelLayout::Rgba8);

  std::vector<float> pixels = source.to_rgba_f32();
  // Averaging opaque red with fully transparent green must stay red: premultiplied, the sum is red
  // 0.5 at alpha 0.5, which divides back to 1, while straight colours would mix in half the green.
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) pixels[i + c] *= pixels[i + 3];

  if (target.width != source_width)
    pixels = resample_rows(pixels, source_width, source_height, target.width, filter);
  if (target.height != source_height)
    pixels = resample_columns(pixels, target.width, source_height, target.height, filter);

  Image out(target.width, target.height, PixelLayout::Rgba8);
  std::span<std::uint8_t> bytes = out.samples<std::uint8_t>();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const float alpha = unit_clamp(pixels[i + 3]);
    bytes[i + 3] = to_byte(alpha);
    // A pixel that ends up fully transparent keeps no colour, however little coverage it had.
    if (bytes[i + 3] == 0) continue;
    // Alpha is not 0 here, since its byte rounded to at least 1, so the division is defined.
    for (int c = 0; c < 3; ++c) bytes[i + c] = to_byte(unit_clamp(pixels[i + c] / alpha));
  }
  return out;
}

}  // namespace tessel::core
