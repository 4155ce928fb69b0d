// pixel_testing.h: small images and pixel queries shared by the image tests.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "pixels/image.h"

namespace tessel::core::testing {

using Rgba = std::array<std::uint8_t, 4>;

inline Image solid(std::uint32_t width, std::uint32_t height, Rgba colour) {
  Image image(width, height, PixelLayout::Rgba8);
  auto samples = image.samples<std::uint8_t>();
  // Samples are interleaved, so the index modulo 4 is the channel: sample 6 is the blue of the
  // second pixel.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = colour[i % 4];
  return image;
}

// Expects an 8-bit RGBA image and a position inside it.
inline Rgba pixel_at(const Image& rgba8, std::uint32_t x, std::uint32_t y) {
  const auto samples = rgba8.samples<std::uint8_t>();
  // Widened before multiplying, so that large images do not overflow 32 bits. In an image 5 wide,
  // pixel (2, 1) starts at (5 + 2) * 4 = 28.
  const std::size_t at = (std::size_t{y} * rgba8.width() + x) * 4;
  return {samples[at], samples[at + 1], samples[at + 2], samples[at + 3]};
}

inline void set_pixel(Image& rgba8, std::uint32_t x, std::uint32_t y, Rgba colour) {
  auto samples = rgba8.samples<std::uint8_t>();
  std::copy(colour.begin(), colour.end(),
            samples.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * rgba8.width() + x) * 4));
}

struct Box {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Box&, const Box&) = default;
  // Lets failed comparisons and SCOPED_TRACE print a box as text.
  friend std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << " at (" << box.x << ", " << box.y << ")";
  }
};

// The smallest box holding every pixel whose alpha is not 0.
inline Box alpha_box(const Image& rgba8) {
  // The minima start past the last pixel and the maxima at 0, so the first visible pixel sets all
  // four. Right and bottom are exclusive.
  std::uint32_t left = rgba8.width(), top = rgba8.height(), right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < rgba8.height(); ++y)
    for (std::uint32_t x = 0; x < rgba8.width(); ++x)
      if (pixel_at(rgba8, x, y)[3] != 0) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  // A visible pixel makes right at least 1, so 0 means that none was found.
  if (right == 0) return {};
  return {left, top, right - left, bottom - top};
}

// Varied content in any layout: smooth ramps on top, noise below, so that every kind of row occurs.
inline Image pattern(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  Image image(width, height, layout);
  const std::uint32_t channels = channel_count(layout);
  std::uint32_t noise = 12345;
  auto value = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> double {
    // At x 10, y 2, channel 1 this is 50 + 6 + 40 = 96, stored as exactly 96 in an 8-bit layout.
    // An image one row high is all noise.
    if (y < height / 2) return ((x * 5 + y * 3 + c * 40) % 256) / 255.0;
    // The state carries over from sample to sample and starts from a fixed seed, so changing the
    // loop order changes the image. The shift skips the lowest bits, which repeat soonest in such
    // a generator.
    noise = noise * 1103515245u + 12345u;
    return ((noise >> 8) % 65536) / 65535.0;
  };
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) {
        const std::size_t at = (std::size_t{y} * width + x) * channels + c;
        const double v = value(x, y, c);
        // Adding 0.5 before the cast rounds to the nearest integer. The value is at most 1, so
        // 255.5 is cut to 255 and stays in range.
        switch (bytes_per_sample(layout)) {
          case 1: image.samples<std::uint8_t>()[at] = static_cast<std::uint8_t>(v * 255 + 0.5); break;
          case 2: image.samples<std::uint16_t>()[at] = static_cast<std::uint16_t>(v * 65535 + 0.5); break;
          default: image.samples<float>()[at] = static_cast<float>(v); break;
        }
      }
  return image;
}

}  // namespace tessel::core::testing
