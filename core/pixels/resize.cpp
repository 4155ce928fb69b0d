#include "pixels/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "pixels/lanes.h"

namespace tessel::core {
namespace {

constexpr double kMaxSide = 4294967295.0;

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

Size fit_within(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  const double ratio = std::min(static_cast<double>(width) / source_width, static_cast<double>(height) / source_height);
  const auto side = [](double value) {
    return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, kMaxSide));
  };
  return {side(source_width * ratio), side(source_height * ratio)};
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

// Triangle or Lanczos-3 at distance x.
double kernel(ResizeFilter filter, double x) {
  x = std::abs(x);
  if (filter == ResizeFilter::Triangle) return x < 1.0 ? 1.0 - x : 0.0;
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double support(ResizeFilter filter) { return filter == ResizeFilter::Triangle ? 1.0 : 3.0; }

// The weights of one axis, computed once per call. Output position o reads count[o] consecutive
// source positions from first[o] on; its weights start at o × stride. The filter's window is trimmed
// to its first and last nonzero weight: a tap of weight 0 would add ±0 to a sum that starts at +0,
// which leaves every sum as it was, so leaving it out changes no result and saves its work.
struct AxisWeights {
  std::size_t stride = 1;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // output position × stride

  std::span<const float> of(std::size_t o) const { return std::span(weights).subspan(o * stride, count[o]); }
};

AxisWeights axis_weights(ResizeFilter filter, std::uint32_t in, std::uint32_t out) {
  AxisWeights axis;
  axis.first.resize(out);
  axis.count.assign(out, 1);
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);
  const double radius = support(filter) * scale;
  std::vector<std::uint32_t> low(out);
  std::vector<std::uint32_t> high(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    low[o] = static_cast<std::uint32_t>(std::clamp(std::floor(centre - radius), 0.0, in - 1.0));
    high[o] = static_cast<std::uint32_t>(std::clamp(std::ceil(centre + radius), 0.0, in - 1.0));
    axis.stride = std::max<std::size_t>(axis.stride, high[o] - low[o] + 1);
  }
  axis.weights.assign(out * axis.stride, 0.0f);
  std::vector<double> window(axis.stride);
  std::vector<float> normalised(axis.stride);
  for (std::uint32_t o = 0; o < out; ++o) {
    // The window is as wide for every position, shifted inside the source at its ends, so that its
    // weights are normalised over the same number of terms as they always were.
    const double centre = (o + 0.5) * ratio;
    const std::uint32_t start = std::min(low[o], static_cast<std::uint32_t>(in - axis.stride));
    double sum = 0.0;
    for (std::size_t k = 0; k < axis.stride; ++k) {
      const std::uint32_t position = start + static_cast<std::uint32_t>(k);
      const bool inside = position >= low[o] && position <= high[o];
      window[k] = inside ? kernel(filter, (position + 0.5 - centre) / scale) : 0.0;
      sum += window[k];
    }
    if (sum == 0.0) sum = 1.0;
    for (std::size_t k = 0; k < axis.stride; ++k) normalised[k] = static_cast<float>(window[k] / sum);
    const auto nonzero = [](float weight) { return weight != 0.0f; };
    const auto lead = std::ranges::find_if(normalised, nonzero);
    const auto tail = std::ranges::find_if(normalised.rbegin(), normalised.rend(), nonzero).base();
    const std::size_t skipped = static_cast<std::size_t>(lead - normalised.begin());
    axis.first[o] = start + static_cast<std::uint32_t>(std::min(skipped, axis.stride - 1));
    axis.count[o] = lead < tail ? static_cast<std::uint32_t>(tail - lead) : 0;
    std::copy(lead, std::max(lead, tail), axis.weights.begin() + static_cast<std::ptrdiff_t>(o * axis.stride));
  }
  return axis;
}

using lanes::Lanes;
using lanes::load;
using lanes::store;
using lanes::Words;

// Output pixels resampled side by side. Each one's sum is a chain of dependent additions, so
// interleaving several chains keeps the adder busy instead of waiting on each sum in turn.
constexpr std::size_t kInterleaved = 4;

// Resamples one row of RGBA pixels to `out_width` pixels.
void resample_row(const float* row, const AxisWeights& axis, float* out, std::size_t out_width) {
  std::size_t x = 0;
  for (; x + kInterleaved <= out_width; x += kInterleaved) {
    std::span<const float> weights[kInterleaved];
    const float* pixels[kInterleaved];
    Lanes sum[kInterleaved] = {};
    std::size_t common = std::numeric_limits<std::size_t>::max();
    for (std::size_t j = 0; j < kInterleaved; ++j) {
      weights[j] = axis.of(x + j);
      pixels[j] = row + std::size_t{axis.first[x + j]} * 4;
      common = std::min(common, weights[j].size());
    }
    for (std::size_t k = 0; k < common; ++k)
      for (std::size_t j = 0; j < kInterleaved; ++j) sum[j] += weights[j][k] * load(pixels[j] + 4 * k);
    for (std::size_t j = 0; j < kInterleaved; ++j) {
      for (std::size_t k = common; k < weights[j].size(); ++k) sum[j] += weights[j][k] * load(pixels[j] + 4 * k);
      store(sum[j], out + (x + j) * 4);
    }
  }
  for (; x < out_width; ++x) {
    const std::span<const float> weights = axis.of(x);
    const float* pixels = row + std::size_t{axis.first[x]} * 4;
    Lanes sum = {};
    for (std::size_t k = 0; k < weights.size(); ++k) sum += weights[k] * load(pixels + 4 * k);
    store(sum, out + x * 4);
  }
}

// Source rows converted to float RGBA, premultiplied and resampled across, each made when first asked
// for and kept while the vertical window may still need it. The window over the source rows only moves
// down as the output row advances, so a ring as deep as the window holds every row still in use.
class RowCache {
 public:
  RowCache(const Image& source, PixelWindow window, std::optional<AxisWeights> across, std::uint32_t out_width,
           std::size_t depth)
      : source_(source),
        window_(window),
        across_(std::move(across)),
        out_width_(out_width),
        line_(across_ ? std::size_t{window.width} * 4 : 0),
        rows_(std::size_t{out_width} * 4 * depth),
        held_(depth, kNone) {}

  const float* row(std::uint32_t y) {
    const std::size_t slot = y % held_.size();
    const std::span<float> cached = std::span(rows_).subspan(slot * out_width_ * 4, out_width_ * 4);
    if (held_[slot] == y) return cached.data();
    held_[slot] = y;
    const std::span<float> target = across_ ? std::span<float>(line_) : cached;
    source_.row_to_premultiplied_rgba_f32(window_.x, window_.y + y, target);
    if (across_) resample_row(line_.data(), *across_, cached.data(), out_width_);
    return cached.data();
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  const Image& source_;
  PixelWindow window_;
  std::optional<AxisWeights> across_;
  std::size_t out_width_;
  std::vector<float> line_;
  std::vector<float> rows_;
  std::vector<std::uint64_t> held_;
};

float unit_clamp(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

// unit × 255 rounded half away from zero in every lane, for units in 0 … 1.
Words to_bytes(Lanes unit) {
  const Lanes scaled = unit * 255.0f;
  const Words whole = __builtin_convertvector(scaled, Words);
  // A true comparison is -1 in every bit of its lane.
  return whole - (scaled - __builtin_convertvector(whole, Lanes) >= 0.5f);
}

// Un-premultiplies one pixel of float RGBA into 8-bit RGBA.
void store_pixel(Lanes pixel, std::uint8_t* bytes) {
  const float alpha = unit_clamp(pixel[3]);
  Lanes straight = pixel / alpha;
  straight[3] = alpha;
  const Words values = to_bytes(lanes::unit_clamp(straight));
  // A pixel that ends up fully transparent keeps no colour, however little coverage it had.
  const bool transparent = values[3] == 0;
  for (int c = 0; c < 4; ++c) bytes[c] = transparent ? 0 : static_cast<std::uint8_t>(values[c]);
}

void store_row(const float* pixels, std::size_t width, std::uint8_t* bytes) {
  for (std::size_t x = 0; x < width; ++x) store_pixel(load(pixels + 4 * x), bytes + 4 * x);
}

// Adds the weighted rows into output row of `width` pixels and stores it. Pixels are summed a few at a
// time over every row, so that the sums stay in registers.
void sum_rows(std::span<const float* const> rows, std::span<const float> weights, std::size_t width,
              std::uint8_t* bytes) {
  std::size_t x = 0;
  for (; x + kInterleaved <= width; x += kInterleaved) {
    Lanes sum[kInterleaved] = {};
    for (std::size_t k = 0; k < rows.size(); ++k)
      for (std::size_t j = 0; j < kInterleaved; ++j) sum[j] += weights[k] * load(rows[k] + (x + j) * 4);
    for (std::size_t j = 0; j < kInterleaved; ++j) store_pixel(sum[j], bytes + (x + j) * 4);
  }
  for (; x < width; ++x) {
    Lanes sum = {};
    for (std::size_t k = 0; k < rows.size(); ++k) sum += weights[k] * load(rows[k] + x * 4);
    store_pixel(sum, bytes + x * 4);
  }
}

}  // namespace

Image resize_alpha_aware(const Image& source, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                         bool exact) {
  return resize_alpha_aware(source, PixelWindow{0, 0, source.width(), source.height()}, width, height, filter, exact);
}

Image resize_alpha_aware(const Image& source, PixelWindow window, std::uint32_t width, std::uint32_t height,
                         ResizeFilter filter, bool exact) {
  const std::uint32_t source_width = window.width;
  const std::uint32_t source_height = window.height;
  // Nothing to sample: the result is transparent.
  if (source_width == 0 || source_height == 0) return Image(width, height, PixelLayout::Rgba8);
  const Size target = exact || (source_width == width && source_height == height)
                          ? Size{width, height}
                          : fit_within(source_width, source_height, width, height);
  if (target.width == 0 || target.height == 0) return Image(target.width, target.height, PixelLayout::Rgba8);

  // An axis whose length does not change is copied, not resampled.
  std::optional<AxisWeights> across;
  if (target.width != source_width) across = axis_weights(filter, source_width, target.width);
  std::optional<AxisWeights> down;
  if (target.height != source_height) down = axis_weights(filter, source_height, target.height);

  RowCache rows(source, window, std::move(across), target.width, down ? down->stride : 1);
  Image out(target.width, target.height, PixelLayout::Rgba8);
  const std::size_t row_length = std::size_t{target.width} * 4;
  std::span<std::uint8_t> bytes = out.samples<std::uint8_t>();
  std::vector<const float*> taps(down ? down->stride : 0);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    std::uint8_t* target_row = bytes.data() + y * row_length;
    if (!down) {
      store_row(rows.row(y), target.width, target_row);
      continue;
    }
    const std::span<const float> weights = down->of(y);
    for (std::size_t k = 0; k < weights.size(); ++k) taps[k] = rows.row(down->first[y] + static_cast<std::uint32_t>(k));
    sum_rows(std::span(taps).first(weights.size()), weights, target.width, target_row);
  }
  return out;
}

}  // namespace tessel::core
