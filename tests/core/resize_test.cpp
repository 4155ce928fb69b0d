#include "pixels/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pixel_testing.h"

namespace tessel::core {
namespace {

using testing::pixel_at;
using testing::Rgba;

// One row of opaque grey pixels.
Image grey_row(const std::vector<std::uint8_t>& values) {
  return *Image::from_samples(static_cast<std::uint32_t>(values.size()), 1, PixelLayout::Grey8, values);
}

std::vector<int> red_channel(const Image& rgba8) {
  std::vector<int> values;
  for (std::uint32_t x = 0; x < rgba8.width(); ++x) values.push_back(pixel_at(rgba8, x, 0)[0]);
  return values;
}

// A hard-edged red disc on full transparency whose transparent pixels carry a vivid green, so that any
// bleeding of their colour shows.
Image red_disc(std::uint32_t side) {
  Image image = testing::solid(side, side, {0, 255, 0, 0});
  const double centre = side / 2.0;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      if (std::hypot(x + 0.5 - centre, y + 0.5 - centre) < side * 0.4)
        testing::set_pixel(image, x, y, {255, 0, 0, 255});
  return image;
}

TEST(ResizeAlphaAware, ShrunkDiscKeepsPureRedAtItsPartlyTransparentEdge) {
  const Image disc = red_disc(200);
  for (ResizeFilter filter : {ResizeFilter::Triangle, ResizeFilter::Lanczos3}) {
    SCOPED_TRACE(static_cast<int>(filter));
    const Image small = resize_alpha_aware(disc, 37, 37, filter, true);
    ASSERT_EQ(small.width(), 37u);
    ASSERT_EQ(small.height(), 37u);
    int partial = 0;
    for (std::uint32_t y = 0; y < 37; ++y)
      for (std::uint32_t x = 0; x < 37; ++x) {
        const Rgba pixel = pixel_at(small, x, y);
        if (pixel[3] == 0) {
          EXPECT_EQ(pixel, (Rgba{0, 0, 0, 0})) << x << "," << y;
        } else {
          EXPECT_EQ(pixel, (Rgba{255, 0, 0, pixel[3]})) << x << "," << y;
          partial += pixel[3] < 255;
        }
      }
    EXPECT_GT(partial, 0) << "the disc should have a soft edge";
  }
}

TEST(ResizeAlphaAware, SameSizeGivesTheSamePixelsInRgba8) {
  // Every 8-bit colour value at every alpha survives premultiplying and un-premultiplying.
  Image all(256, 256, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      const auto value = static_cast<std::uint8_t>(x);
      testing::set_pixel(all, x, y,
                         {value, static_cast<std::uint8_t>(255 - value), value, static_cast<std::uint8_t>(y)});
    }
  const Image same = resize_alpha_aware(all, 256, 256, ResizeFilter::Lanczos3, true);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      const Rgba want = y == 0 ? Rgba{0, 0, 0, 0} : pixel_at(all, x, y);
      ASSERT_EQ(pixel_at(same, x, y), want) << x << "," << y;
    }

  const Image wide = testing::pattern(9, 7, PixelLayout::Rgba16);
  EXPECT_EQ(resize_alpha_aware(wide, 9, 7, ResizeFilter::Triangle, true), wide.to_rgba8());
}

TEST(ResizeAlphaAware, FittedSizes) {
  struct Case {
    std::uint32_t source_width, source_height, width, height;
    bool exact;
    std::uint32_t want_width, want_height;
  };
  const Case cases[] = {
      {1000, 500, 300, 300, false, 300, 150},
      {3, 1000, 16, 16, false, 1, 16},
      {1000, 3, 16, 16, false, 16, 1},
      {40, 30, 40, 30, false, 40, 30},
      {40, 30, 100, 100, false, 100, 75},
      {1000, 500, 300, 300, true, 300, 300},
      {7, 7, 3, 11, true, 3, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((testing::Box{0, 0, c.source_width, c.source_height}));
    const Image source = testing::solid(c.source_width, c.source_height, {9, 8, 7, 255});
    const Image out = resize_alpha_aware(source, c.width, c.height, ResizeFilter::Triangle, c.exact);
    EXPECT_EQ(out.width(), c.want_width);
    EXPECT_EQ(out.height(), c.want_height);
    EXPECT_EQ(pixel_at(out, out.width() - 1, out.height() - 1), (Rgba{9, 8, 7, 255}));
  }
}

TEST(ResizeAlphaAware, KernelsAndTheirSupport) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> source;
    ResizeFilter filter;
    std::vector<int> want;
  };
  const Case cases[] = {
      // Output centres at 0.25, 0.75, 1.25 and 1.75 source pixels: 0, 63.75, 191.25, 255.
      {"triangle enlarges linearly", {0, 255}, ResizeFilter::Triangle, {0, 64, 191, 255}},
      // Shrinking by 3 widens the triangle to 3 source pixels each way: pixel 5 reaches outputs 1 and 2
      // with weights 2/9 and 1/9.
      {"triangle shrinks with a widened support",
       {0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0},
       ResizeFilter::Triangle,
       {0, 57, 28, 0}},
      {"lanczos keeps a constant", {90, 90, 90, 90, 90, 90, 90, 90, 90}, ResizeFilter::Lanczos3, {90, 90, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto width = static_cast<std::uint32_t>(c.want.size());
    EXPECT_EQ(red_channel(resize_alpha_aware(grey_row(c.source), width, 1, c.filter, true)), c.want);
  }
}

TEST(ResizeAlphaAware, LanczosInterpolatesAndRingsWhereTriangleDoesNot) {
  const Image step = grey_row({0, 0, 0, 0, 200, 200, 200, 200});
  const std::vector<int> lanczos = red_channel(resize_alpha_aware(step, 24, 1, ResizeFilter::Lanczos3, true));
  const std::vector<int> triangle = red_channel(resize_alpha_aware(step, 24, 1, ResizeFilter::Triangle, true));
  // Enlarging by 3 puts every third output centre on a source centre, where both reproduce the source.
  for (std::size_t source = 0; source < 8; ++source) {
    EXPECT_EQ(lanczos[3 * source + 1], source < 4 ? 0 : 200);
    EXPECT_EQ(triangle[3 * source + 1], source < 4 ? 0 : 200);
  }
  EXPECT_GT(*std::max_element(lanczos.begin(), lanczos.end()), 200) << "Lanczos-3 overshoots at a step";
  EXPECT_EQ(*std::max_element(triangle.begin(), triangle.end()), 200);
}

// The pixels of a one-row image as columns side by side, as many as `copies`.
Image columns_of(const Image& row, std::uint32_t copies) {
  Image columns(copies, row.width(), PixelLayout::Rgba8);
  for (std::uint32_t x = 0; x < row.width(); ++x)
    for (std::uint32_t copy = 0; copy < copies; ++copy) testing::set_pixel(columns, copy, x, pixel_at(row, x, 0));
  return columns;
}

TEST(ResizeAlphaAware, RowsAndColumnsAreResampledAlike) {
  // Across a row and down a column the weights are the same and each output is the same sum in the
  // same order, so the two must agree to the byte: sizes that leave outputs over after groups of
  // several, windows cut short at both ends and strong reductions all show a fault in either pass.
  // Five columns go down side by side, so that the vertical pass too has a group and a pixel over.
  struct Case {
    std::uint32_t in, out;
  };
  const Case cases[] = {{37, 1},  {37, 2},  {37, 3},   {37, 5}, {37, 6}, {37, 7}, {37, 9}, {37, 13},
                        {37, 36}, {200, 3}, {200, 17}, {5, 7},  {5, 13}, {3, 50}, {2, 1}};
  constexpr std::uint32_t kColumns = 5;
  for (ResizeFilter filter : {ResizeFilter::Triangle, ResizeFilter::Lanczos3})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(filter)) + ": " + std::to_string(c.in) + " to " +
                   std::to_string(c.out));
      // Noise in every channel, alpha too.
      const Image source = testing::pattern(c.in, 1, PixelLayout::Rgba8);
      const Image across = resize_alpha_aware(source, c.out, 1, filter, true);
      const Image down = resize_alpha_aware(columns_of(source, kColumns), kColumns, c.out, filter, true);
      ASSERT_EQ(columns_of(across, kColumns), down);
    }
}

TEST(ResizeAlphaAware, ReadsEveryLayout) {
  for (PixelLayout layout :
       {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::Grey16,
        PixelLayout::GreyAlpha16, PixelLayout::Rgb16, PixelLayout::Rgba16, PixelLayout::RgbF32, PixelLayout::RgbaF32}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const Image source = testing::pattern(12, 10, layout);
    const Image copy = resize_alpha_aware(source, 12, 10, ResizeFilter::Triangle, true);
    ASSERT_EQ(copy.layout(), PixelLayout::Rgba8);
    // The copy equals the straight conversion except that transparent pixels lose their colour.
    Image want = source.to_rgba8();
    for (std::uint32_t y = 0; y < 10; ++y)
      for (std::uint32_t x = 0; x < 12; ++x)
        if (pixel_at(want, x, y)[3] == 0) {
          testing::set_pixel(want, x, y, {0, 0, 0, 0});
        }
    EXPECT_EQ(copy, want);
    EXPECT_EQ(resize_alpha_aware(source, 5, 4, ResizeFilter::Lanczos3, true).width(), 5u);
  }
}

}  // namespace
}  // namespace tessel::core
