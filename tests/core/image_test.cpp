/*
 * Pins the numbers that Image yields when its samples are read in two ways: as straight 8-bit RGBA
 * and as rows of premultiplied floats. Most tests build a tiny image with from_samples, which
 * gives either an image or an error, so they assert success before dereferencing it. Expected
 * values are compared exactly, floats included, so a change in rounding or in the order of
 * clamping and multiplying shows up here. The remaining tests cover refused sample buffers,
 * clipped regions and freshly made images.
 */
#include "pixels/image.h"

#include <gtest/gtest.h>

#include <limits>

#include "pixel_testing.h"

namespace tessel::core {
namespace {

using testing::Rgba;

// NaN compares unequal to itself, so it serves only as input; the expected results for it are
// written as plain 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST(Image, ConvertsEveryLayoutToStraightRgba8) {
  using u8 = std::vector<std::uint8_t>;
  using u16 = std::vector<std::uint16_t>;
  using f32 = std::vector<float>;
  struct Case {
    PixelLayout layout;
    Image::Samples samples;  // two pixels
    Rgba first;
    Rgba second;
  };
  // A 16-bit value is in effect divided by 257, since 65535 = 255 × 257. The Rgb16 row sits on
  // both sides of the halfway points: 128 / 257 = 0.498 gives 0 and 129 / 257 = 0.502 gives 1,
  // while 65406 gives 254 and 65407 gives 255.
  const Case cases[] = {
      {PixelLayout::Grey8, u8{0, 200}, {0, 0, 0, 255}, {200, 200, 200, 255}},
      {PixelLayout::GreyAlpha8, u8{10, 0, 200, 77}, {10, 10, 10, 0}, {200, 200, 200, 77}},
      {PixelLayout::Rgb8, u8{1, 2, 3, 250, 251, 252}, {1, 2, 3, 255}, {250, 251, 252, 255}},
      {PixelLayout::Rgba8, u8{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
      // 16-bit samples go to the nearest 8-bit value: 32767 is 127.498, 32896 is 128 × 257.
      {PixelLayout::Grey16, u16{65535, 32767}, {255, 255, 255, 255}, {127, 127, 127, 255}},
      {PixelLayout::GreyAlpha16, u16{32896, 0, 257, 65535}, {128, 128, 128, 0}, {1, 1, 1, 255}},
      {PixelLayout::Rgb16, u16{0, 128, 129, 65535, 65406, 65407}, {0, 0, 1, 255}, {255, 254, 255, 255}},
      {PixelLayout::Rgba16, u16{25700, 0, 65535, 32768, 1, 2, 3, 4}, {100, 0, 255, 128}, {0, 0, 0, 0}},
      // Floats are clamped to 0 … 1 and rounded half away from zero: 0.5 × 255 = 127.5.
      {PixelLayout::RgbF32, f32{0.5f, 1.5f, -0.2f, 0.0f, 1.0f, 0.1f}, {128, 255, 0, 255}, {0, 255, 26, 255}},
      {PixelLayout::RgbaF32, f32{1, 0, 0, 0.5f, 0.2f, 0.4f, 0.6f, 2}, {255, 0, 0, 128}, {51, 102, 153, 255}},
      // NaN is 0; the infinities go to the nearer end.
      {PixelLayout::RgbaF32,
       f32{kNaN, kInfinity, -kInfinity, 0.5f, 1e30f, -1e30f, -0.0f, kNaN},
       {0, 255, 0, 128},
       {255, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The trace prints the layout as a number, so the two RgbaF32 rows look alike and are told
    // apart only by the values in the failure.
    SCOPED_TRACE(static_cast<int>(c.layout));
    auto image = Image::from_samples(2, 1, c.layout, c.samples);
    ASSERT_TRUE(image) << image.error().display();
    const Image rgba = image->to_rgba8();
    ASSERT_EQ(rgba.layout(), PixelLayout::Rgba8);
    ASSERT_EQ(rgba.width(), 2u);
    EXPECT_EQ(testing::pixel_at(rgba, 0, 0), c.first);
    EXPECT_EQ(testing::pixel_at(rgba, 1, 0), c.second);
  }
}

TEST(Image, FloatRowsKeepUnitRangeAndAddOpaqueAlpha) {
  // Float samples are clamped as they are read, so that no NaN or huge value reaches the resampler.
  auto wild =
      Image::from_samples(2, 1, PixelLayout::RgbF32, std::vector<float>{kNaN, kInfinity, -kInfinity, 0.25f, 7, -0.5f});
  ASSERT_TRUE(wild);
  std::vector<float> clamped(8);
  // The arguments are the first column, the row and the output, here 8 floats for two RGBA pixels.
  // The layout has no alpha, so alpha is 1 and premultiplying leaves the clamped colours alone: 7
  // becomes 1 and -0.5 becomes 0.
  wild->row_to_premultiplied_rgba_f32(0, 0, clamped);
  EXPECT_EQ(clamped, (std::vector<float>{0, 1, 0, 1, 0.25f, 1, 0, 1}));

  auto grey = Image::from_samples(2, 2, PixelLayout::Grey16, std::vector<std::uint16_t>{0, 0, 65535, 0});
  ASSERT_TRUE(grey);
  std::vector<float> row(8);
  grey->row_to_premultiplied_rgba_f32(0, 1, row);
  EXPECT_EQ(row, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 1}));
  std::vector<float> tail(4);
  grey->row_to_premultiplied_rgba_f32(1, 1, tail);
  EXPECT_EQ(tail, (std::vector<float>{0, 0, 0, 1})) << "a row read from a column on starts there";

  auto pair = Image::from_samples(1, 2, PixelLayout::GreyAlpha8, std::vector<std::uint8_t>{0, 0, 51, 255});
  ASSERT_TRUE(pair);
  // The image is one pixel wide, so only half of the reused 8-float buffer is handed over. Row 1
  // holds grey 51 with alpha 255, and 51 / 255 = 0.2.
  pair->row_to_premultiplied_rgba_f32(0, 1, std::span(row).first(4));
  EXPECT_EQ(std::vector<float>(row.begin(), row.begin() + 4), (std::vector<float>{0.2f, 0.2f, 0.2f, 1.0f}));
}

TEST(Image, RowsCarryColourWeightedByAlpha) {
  struct Case {
    const char* what;
    PixelLayout layout;
    Image::Samples samples;
    std::vector<float> want;
  };
  // Colour 51 under alpha 51 gives 0.2 × 0.2, written as a float product because the comparison is
  // exact and 0.04f could round differently. In the float case 2 is clamped to 1 before it meets
  // alpha 0.5, giving 0.5; multiplying first would give 1. Alpha 0 wipes out the colour.
  const Case cases[] = {
      {"grey and alpha",
       PixelLayout::GreyAlpha8,
       std::vector<std::uint8_t>{255, 51, 102, 0},
       {0.2f, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0}},
      {"8-bit RGBA",
       PixelLayout::Rgba8,
       std::vector<std::uint8_t>{255, 51, 0, 51, 255, 255, 255, 255},
       {0.2f, 0.2f * 0.2f, 0, 0.2f, 1, 1, 1, 1}},
      {"16-bit RGBA",
       PixelLayout::Rgba16,
       std::vector<std::uint16_t>{65535, 13107, 0, 13107, 9, 9, 9, 0},
       {0.2f, 0.2f * 0.2f, 0, 0.2f, 0, 0, 0, 0}},
      {"float RGBA clamped first",
       PixelLayout::RgbaF32,
       std::vector<float>{2, 0.5f, kNaN, 0.5f, 1, 1, 1, -1},
       {0.5f, 0.25f, 0, 0.5f, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = Image::from_samples(2, 1, c.layout, c.samples);
    ASSERT_TRUE(image);
    std::vector<float> row(8);
    image->row_to_premultiplied_rgba_f32(0, 0, row);
    EXPECT_EQ(row, c.want);
  }
}

TEST(Image, RefusesSamplesThatDoNotFitTheLayout) {
  struct Case {
    const char* what;
    PixelLayout layout;
    Image::Samples samples;
  };
  // Two pixels of Rgb16 need six samples, and 12 bytes take up just as much memory, so the element
  // type has to be checked as well as the size. Rgba8 needs 8 samples and Grey16 needs 2, so 7 and
  // 3 miss by one each way.
  const Case cases[] = {
      {"8-bit samples for a 16-bit layout", PixelLayout::Rgb16, std::vector<std::uint8_t>(12)},
      {"16-bit samples for a float layout", PixelLayout::RgbF32, std::vector<std::uint16_t>(6)},
      {"one sample short", PixelLayout::Rgba8, std::vector<std::uint8_t>(7)},
      {"one sample over", PixelLayout::Grey16, std::vector<std::uint16_t>(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = Image::from_samples(2, 1, c.layout, c.samples);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::ImageError);
  }
}

TEST(Image, RegionKeepsLayoutAndIsClippedToTheImage) {
  // Each pixel carries its own coordinates, red = x and green = y, so the expected lists below
  // show directly which pixels a region picked.
  std::vector<std::uint16_t> samples;
  for (std::uint16_t y = 0; y < 3; ++y)
    for (std::uint16_t x = 0; x < 4; ++x) samples.insert(samples.end(), {x, y, 1000});
  auto image = Image::from_samples(4, 3, PixelLayout::Rgb16, samples);
  ASSERT_TRUE(image);

  const Image inside = image->region(1, 1, 2, 2);
  ASSERT_EQ(inside.layout(), PixelLayout::Rgb16);
  EXPECT_EQ(std::vector<std::uint16_t>(inside.samples<std::uint16_t>().begin(), inside.samples<std::uint16_t>().end()),
            (std::vector<std::uint16_t>{1, 1, 1000, 2, 1, 1000, 1, 2, 1000, 2, 2, 1000}));

  // From column 3 and row 2 of a 4 × 3 image only one pixel is left, so the 5 × 5 request shrinks
  // to 1 × 1 and its first sample is x = 3.
  const Image clipped = image->region(3, 2, 5, 5);
  EXPECT_EQ(clipped.width(), 1u);
  EXPECT_EQ(clipped.height(), 1u);
  EXPECT_EQ(clipped.samples<std::uint16_t>()[0], 3);
}

TEST(Image, NewImagesAreTransparentBlack) {
  const Image image(3, 2, PixelLayout::Rgba8);
  EXPECT_EQ(image.pixel_count(), 6u);
  EXPECT_EQ(testing::alpha_box(image), testing::Box{});
  for (auto sample : image.samples<std::uint8_t>()) EXPECT_EQ(sample, 0);
}

}  // namespace
}  // namespace tessel::core
