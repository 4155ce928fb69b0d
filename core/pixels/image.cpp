/*
 * Holds an image's samples in the one vector type its layout calls for, and converts them to 8-bit
 * RGBA or to rows of premultiplied floats. The layout decides both the channel count and the
 * variant alternative, and the constructors keep layout, size and samples in agreement, which the
 * later code relies on without checking again. Both conversions visit the stored vector and pass
 * through expand_to_rgba, which differs between them only in the per-sample converter and the
 * opaque value. Cropping copies samples unconverted.
 */
#include "pixels/image.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pixels/lanes.h"

namespace tessel::core {
namespace {

// Which alternative of Image::Samples the layout uses.
std::size_t sample_kind(PixelLayout layout) {
  // The results are indices into the variant, so they must follow the order in which
  // Image::Samples lists its types: 8-bit, 16-bit, float.
  switch (bytes_per_sample(layout)) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
  }
}

Image::Samples zeroed_samples(PixelLayout layout, std::size_t count) {
  switch (sample_kind(layout)) {
    case 0: return std::vector<std::uint8_t>(count);
    case 1: return std::vector<std::uint16_t>(count);
    default: return std::vector<float>(count);
  }
}

std::uint8_t to_byte(std::uint8_t value) { return value; }
std::uint8_t to_byte(std::uint16_t value) {
  // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, while 129 gives 65662
  // / 65535 = 1. The largest sum, 16744192, fits 32 bits.
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}
// Float samples may hold anything a file stores: written so that NaN lands on 0 and infinities on
// the nearer end.
float unit_clamped(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

// Clamping comes first because converting NaN or an out-of-range float to an integer is undefined.
// 0.5 becomes 127.5, which rounds up to 128.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::round(unit_clamped(value) * 255.0f)); }

float to_unit(std::uint8_t value) { return static_cast<float>(value) / 255.0f; }
float to_unit(std::uint16_t value) { return static_cast<float>(value) / 65535.0f; }
// Clamped here too: the resampler weighs neighbouring samples together, so that one NaN or huge value
// would otherwise spread over every output pixel its filter reaches.
float to_unit(float value) { return unit_clamped(value); }

// Spreads 1 to 4 interleaved channels over RGBA, converting each sample.
template <class In, class Out, class Convert>
void expand_to_rgba(std::span<const In> in, std::uint32_t channels, std::span<Out> out, Out opaque, Convert convert) {
  // The output decides how many pixels are converted, so `in` must hold at least that many times
  // `channels` samples. `opaque` is given in the output's own scale, 255 for bytes and 1 for
  // floats.
  const std::size_t pixels = out.size() / 4;
  switch (channels) {
    case 1:
      for (std::size_t i = 0; i < pixels; ++i) {
        const Out grey = convert(in[i]);
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = grey;
        out[4 * i + 3] = opaque;
      }
      break;
    case 2:
      for (std::size_t i = 0; i < pixels; ++i) {
        const Out grey = convert(in[2 * i]);
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = grey;
        out[4 * i + 3] = convert(in[2 * i + 1]);
      }
      break;
    case 3:
      for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = convert(in[3 * i]);
        out[4 * i + 1] = convert(in[3 * i + 1]);
        out[4 * i + 2] = convert(in[3 * i + 2]);
        out[4 * i + 3] = opaque;
      }
      break;
    // Four channels already lie in RGBA order, so samples map one to one.
    default: std::ranges::transform(in.first(out.size()), out.begin(), convert); break;
  }
}

}  // namespace

std::uint32_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16: return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32: return 4;
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named
  // layout.
  return 4;
}

std::uint32_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::GreyAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::Grey16:
    case PixelLayout::GreyAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return 2;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return 4;
  }
  return 1;
}

// Alpha is the second or fourth channel, so an even count means it is present.
bool has_alpha(PixelLayout layout) { return channel_count(layout) % 2 == 0; }

// Widening the first factor makes the whole product std::size_t, so it does not wrap at 32 bits
// where std::size_t is wider.
Image::Image(std::uint32_t width, std::uint32_t height, PixelLayout layout)
    : Image(width, height, layout, zeroed_samples(layout, std::size_t{width} * height * channel_count(layout))) {}

std::expected<Image, ZevodonError> Image::from_samples(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                                       Samples samples) {
  // The type is checked before the count, and the samples are moved only once both fit, so no
  // mismatched image is built.
  if (samples.index() != sample_kind(layout))
    return std::unexpected(ZevodonError::image("sample type does not match the pixel layout"));
  const std::size_t count = std::visit([](const auto& values) { return values.size(); }, samples);
  if (count != std::size_t{width} * height * channel_count(layout))
    return std::unexpected(ZevodonError::image("sample count does not match the image size"));
  return Image(width, height, layout, std::move(samples));
}

Image Image::region(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const {
  const std::uint32_t left = std::min(x, width_);
  const std::uint32_t top = std::min(y, height_);
  // Since left never exceeds width_, the subtraction cannot wrap, and x + width is never formed.
  // In an image 10 wide, x = 8 with width 5 gives 2 columns; x = 12 gives left = 10 and an empty
  // result.
  const std::uint32_t w = std::min(width, width_ - left);
  const std::uint32_t h = std::min(height, height_ - top);
  const std::size_t channels = channel_count(layout_);
  Image out(w, h, layout_);
  std::visit(
      [&](const auto& from) {
        using Sample = typename std::decay_t<decltype(from)>::value_type;
        // The output was made with the same layout, so it holds the same sample type as the
        // source.
        std::span<Sample> to = out.samples<Sample>();
        const std::size_t row_samples = std::size_t{w} * channels;
        for (std::uint32_t row = 0; row < h; ++row) {
          // Source rows are width_ pixels apart, output rows only w, so each row is copied on its
          // own.
          const std::size_t start = ((std::size_t{top} + row) * width_ + left) * channels;
          std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(start), row_samples,
                      to.begin() + static_cast<std::ptrdiff_t>(row * row_samples));
        }
      },
      samples_);
  return out;
}

Image Image::to_rgba8() && {
  // The moved-from image keeps its width and height but loses its samples, so it must not be read
  // afterwards.
  if (layout_ == PixelLayout::Rgba8) return std::move(*this);
  return std::as_const(*this).to_rgba8();
}

Image Image::to_rgba8() const& {
  if (layout_ == PixelLayout::Rgba8) return *this;
  Image out(width_, height_, PixelLayout::Rgba8);
  std::visit(
      [&](const auto& from) {
        using Sample = typename std::decay_t<decltype(from)>::value_type;
        expand_to_rgba<Sample, std::uint8_t>(from, channel_count(layout_), out.samples<std::uint8_t>(), 255,
                                             [](Sample value) { return to_byte(value); });
      },
      samples_);
  return out;
}

void Image::row_to_premultiplied_rgba_f32(std::uint32_t x, std::uint32_t y, std::span<float> out) const {
  const std::size_t channels = channel_count(layout_);
  const std::size_t start = (std::size_t{y} * width_ + x) * channels;
  std::visit(
      [&](const auto& from) {
        using Sample = typename std::decay_t<decltype(from)>::value_type;
        // The caller must keep x plus the pixels asked for within the row; a longer span would run
        // on into the next one.
        const std::span<const Sample> pixels = std::span<const Sample>(from).subspan(start, out.size() / 4 * channels);
        expand_to_rgba<Sample, float>(pixels, channel_count(layout_), out, 1.0f,
                                      [](Sample value) { return to_unit(value); });
      },
      samples_);
  // Weighed in a second pass over the row, still in cache: the conversion above runs over
  // contiguous samples, which the compiler turns into whole-vector conversions, and would lose that
  // if each colour had to wait for its alpha.
  if (!has_alpha(layout_)) return;
  // Steps by whole pixels, so out.size() must be a multiple of 4. The factor 1 in the last lane
  // leaves alpha itself unchanged: (0.8, 0.4, 0.2, 0.5) becomes (0.4, 0.2, 0.1, 0.5).
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const lanes::Lanes pixel = lanes::load(out.data() + i);
    lanes::store(pixel * lanes::Lanes{pixel[3], pixel[3], pixel[3], 1.0f}, out.data() + i);
  }
}

}  // namespace tessel::core
