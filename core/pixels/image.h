// image.h: a decoded image in any of the pixel layouts the decoders produce.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "error.h"

namespace tessel::core {

// Samples are stored interleaved, row by row, top row first. 8-bit layouts hold std::uint8_t,
// 16-bit layouts std::uint16_t in native byte order, float layouts float: nominally 0 to 1, but any
// value a file holds, NaN and infinities too, which every conversion clamps.
enum class PixelLayout { Grey8, GreyAlpha8, Rgb8, Rgba8, Grey16, GreyAlpha16, Rgb16, Rgba16, RgbF32, RgbaF32 };

std::uint32_t channel_count(PixelLayout layout);
std::uint32_t bytes_per_sample(PixelLayout layout);
bool has_alpha(PixelLayout layout);

class Image {
 public:
  using Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

  Image() : Image(0, 0, PixelLayout::Rgba8) {}
  // Every sample zero: fully transparent black where the layout has alpha. The caller bounds the size.
  Image(std::uint32_t width, std::uint32_t height, PixelLayout layout);
  // Fails when the sample type does not suit the layout or the count is not width × height × channels.
  static std::expected<Image, ZevodonError> from_samples(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                                         Samples samples);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  std::size_t pixel_count() const { return std::size_t{width_} * height_; }

  // T must be the layout's sample type.
  template <class T>
  std::span<const T> samples() const {
    return std::get<std::vector<T>>(samples_);
  }
  template <class T>
  std::span<T> samples() {
    return std::get<std::vector<T>>(samples_);
  }

  // The width × height block whose top-left pixel is (x, y), in this image's layout, clipped to the image.
  Image region(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const;

  // 8-bit RGBA with straight alpha: grey is copied to red, green and blue, a missing alpha is 255,
  // 16-bit and float samples are scaled to the nearest 8-bit value (float clamped to 0 to 1, NaN to 0).
  Image to_rgba8() const&;
  // The same, taking over this image's samples when it already is 8-bit RGBA.
  Image to_rgba8() &&;
  // The out.size() / 4 pixels of row y from column x on, as RGBA floats with premultiplied alpha:
  // 8-bit samples divided by 255, 16-bit by 65535, float samples clamped to 0 to 1 (NaN to 0), each
  // colour then multiplied by its pixel's alpha; a missing alpha is 1.
  void row_to_premultiplied_rgba_f32(std::uint32_t x, std::uint32_t y, std::span<float> out) const;

  friend bool operator==(const Image&, const Image&) = default;

 private:
  Image(std::uint32_t width, std::uint32_t height, PixelLayout layout, Samples samples)
      : width_(width), height_(height), layout_(layout), samples_(std::move(samples)) {}

  std::uint32_t width_;
  std::uint32_t height_;
  PixelLayout layout_;
  Samples samples_;
};

}  // namespace tessel::core
