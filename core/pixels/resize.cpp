#include "pixels/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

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
    for (std::uint32_t o = 0; o < out; ++o)
      axis.first[o] = std::min(static_cast<std::uint32_t>((o + 0.5) * ratio), in - 1);
    return axis;
  }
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
    axis.first[o] = std::min(low[o], static_cast<std::uint32_t>(in - axis.taps));
    double sum = 0.0;
    for (std::size_t k = 0; k < axis.taps; ++k) {
      const std::uint32_t position = axis.first[o] + static_cast<std::uint32_t>(k);
      const bool inside = position >= low[o] && position <= high[o];
      window[k] = inside ? kernel(filter, (position + 0.5 - centre) / scale) : 0.0;
      sum += window[k];
    }
    if (sum == 0.0) sum = 1.0;
    for (std::size_t k = 0; k < axis.taps; ++k) axis.weights[o * axis.taps + k] = static_cast<float>(window[k] / sum);
  }
  return axis;
}

// Resamples one row of RGBA pixels to `out.size() / 4` pixels.
void resample_row(std::span<const float> row, const AxisWeights& axis, std::span<float> out) {
  const std::size_t out_width = out.size() / 4;
  for (std::size_t x = 0; x < out_width; ++x) {
    const float* weights = axis.weights.data() + x * axis.taps;
    const float* pixels = row.data() + std::size_t{axis.first[x]} * 4;
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < axis.taps; ++k)
      for (int c = 0; c < 4; ++c) sum[c] += weights[k] * pixels[4 * k + c];
    std::copy_n(sum, 4, out.data() + x * 4);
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
        row_length_(std::size_t{out_width} * 4),
        line_(std::size_t{window.width} * 4),
        rows_(row_length_ * depth),
        held_(depth, kNone) {}

  std::span<const float> row(std::uint32_t y) {
    const std::size_t slot = y % held_.size();
    const std::span<float> cached = std::span(rows_).subspan(slot * row_length_, row_length_);
    if (held_[slot] == y) return cached;
    held_[slot] = y;
    const std::span<float> target = across_ ? std::span<float>(line_) : cached;
    source_.row_to_rgba_f32(window_.x, window_.y + y, target);
    for (std::size_t i = 0; i < target.size(); i += 4)
      for (int c = 0; c < 3; ++c) target[i + c] *= target[i + 3];
    if (across_) resample_row(line_, *across_, cached);
    return cached;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  const Image& source_;
  PixelWindow window_;
  std::optional<AxisWeights> across_;
  std::size_t row_length_;
  std::vector<float> line_;
  std::vector<float> rows_;
  std::vector<std::uint64_t> held_;
};

float unit_clamp(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

// unit × 255 rounded half away from zero, for unit in 0 … 1; unlike std::round it stays inline.
std::uint8_t to_byte(float unit) {
  const float scaled = unit * 255.0f;
  const auto whole = static_cast<std::uint32_t>(scaled);
  return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Un-premultiplies one row of float RGBA into 8-bit RGBA.
void store_row(std::span<const float> pixels, std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const float alpha = unit_clamp(pixels[i + 3]);
    bytes[i + 3] = to_byte(alpha);
    // A pixel that ends up fully transparent keeps no colour, however little coverage it had.
    if (bytes[i + 3] == 0) continue;
    for (int c = 0; c < 3; ++c) bytes[i + c] = to_byte(unit_clamp(pixels[i + c] / alpha));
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

  RowCache rows(source, window, std::move(across), target.width, down ? down->taps : 1);
  Image out(target.width, target.height, PixelLayout::Rgba8);
  const std::size_t row_length = std::size_t{target.width} * 4;
  std::span<std::uint8_t> bytes = out.samples<std::uint8_t>();
  std::vector<float> sum(down ? row_length : 0);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const std::span<std::uint8_t> target_row = bytes.subspan(y * row_length, row_length);
    if (!down) {
      store_row(rows.row(y), target_row);
      continue;
    }
    // Whole weighted rows are added so that the inner loop runs over contiguous floats.
    std::ranges::fill(sum, 0.0f);
    for (std::size_t k = 0; k < down->taps; ++k) {
      const float weight = down->weights[y * down->taps + k];
      const std::span<const float> row = rows.row(down->first[y] + static_cast<std::uint32_t>(k));
      for (std::size_t i = 0; i < row_length; ++i) sum[i] += weight * row[i];
    }
    store_row(sum, target_row);
  }
  return out;
}

}  // namespace tessel::core
