/*
 * Cuts an image's corners to a background shape and checks what is left. Each test builds a fully
 * opaque image, lets clear_corners change it in place and reads single alpha samples back.
 */
#include "pixels/shape_mask.h"

#include <gtest/gtest.h>

namespace tessel::core {
namespace {

Image opaque(std::uint32_t width, std::uint32_t height) {
  Image image(width, height, PixelLayout::Rgba8);
  auto pixels = image.samples<std::uint8_t>();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // The colour is not zero, so a pixel whose alpha alone was cleared can be told from one wiped
    // whole.
    pixels[i] = 10;
    pixels[i + 3] = 255;
  }
  return image;
}

std::uint8_t alpha(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.samples<std::uint8_t>()[(std::size_t{y} * image.width() + x) * 4 + 3];
}

TEST(ClearCorners, RoundedSquareKeepsTheMiddleAndClearsTheCorners) {
  Image image = opaque(180, 180);
  clear_corners(image, BackgroundShape::Rounded);
  EXPECT_EQ(alpha(image, 0, 0), 0);
  EXPECT_EQ(alpha(image, 179, 179), 0);
  EXPECT_EQ(alpha(image, 179, 0), 0);
  EXPECT_EQ(alpha(image, 35, 0), 255);              // inside the arc
  EXPECT_EQ(image.samples<std::uint8_t>()[0], 10);  // colour stays under a cleared alpha
  for (std::uint32_t y = 0; y < 180; ++y) {
    for (std::uint32_t x = 0; x < 180; ++x) {
      // Rows and columns 36 to 144 pass between the corner arcs, so they stay opaque over their
      // full length.
      if ((x >= 36 && x <= 144) || (y >= 36 && y <= 144)) {
        ASSERT_EQ(alpha(image, x, y), 255) << x << "," << y;
      }
    }
  }
}

TEST(ClearCorners, CircleKeepsOnlyTheCentredDisc) {
  // The disc takes the shorter side as its diameter: a radius of 75 about x = 155 starts at column
  // 80.
  Image image = opaque(310, 150);
  clear_corners(image, BackgroundShape::Circle);
  EXPECT_EQ(alpha(image, 155, 75), 255);
  EXPECT_EQ(alpha(image, 155, 0), 255);
  EXPECT_EQ(alpha(image, 80, 75), 255);
  EXPECT_EQ(alpha(image, 79, 75), 0);  // just outside the diameter of 150
  EXPECT_EQ(alpha(image, 0, 0), 0);
  EXPECT_EQ(alpha(image, 309, 149), 0);
}

TEST(ClearCorners, SquareChangesNothing) {
  Image image = opaque(20, 20);
  const Image before = image;
  clear_corners(image, BackgroundShape::Square);
  EXPECT_EQ(image, before);
}

}  // namespace
}  // namespace tessel::core
