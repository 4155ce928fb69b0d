/*
 * Drives ImageProcessor from source image to finished icon: choosing a crop, resizing it, placing
 * it within padding, and laying it over a background. Expected boxes and colours are worked out by
 * hand, so rounding and off-by-one changes show up as exact differences. Synthetic sources make
 * results traceable: coordinates are stored as colours, flat opaque fills reveal where artwork
 * lands, and patterns tell filters apart. The later tests cover the platform margin and the
 * upscaling check, which works from sizes alone and needs no image.
 */
#include "pixels/image_processor.h"

#include <gtest/gtest.h>

#include "pixel_testing.h"

namespace tessel::core {
namespace {

using testing::alpha_box;
using testing::Box;
using testing::pixel_at;
using testing::Rgba;

// Padding is a fraction of the output side applied at both ends: 0.1 on a 180-pixel side leaves 18
// pixels before and after the artwork, 144 between.
ImageProcessor with_padding(float padding) {
  ImageProcessor processor;
  processor.padding = padding;
  return processor;
}

// Opaque RGB whose pixel (x, y) holds red = x and green = y, so that a crop tells where it came from.
Image coordinates(std::uint32_t width, std::uint32_t height) {
  // Sixteen-bit samples are needed because coordinates run up to 999, which eight bits cannot
  // hold.
  std::vector<std::uint16_t> samples;
  samples.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      samples.insert(samples.end(), {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7});
  return *Image::from_samples(width, height, PixelLayout::Rgb16, std::move(samples));
}

// Reads the source position back from the red and green of the first pixel. This works on Rgb16
// crops of `coordinates` that have not been resampled, since resizing would blend the stored
// positions.
std::pair<int, int> origin(const Image& crop) {
  const auto samples = crop.samples<std::uint16_t>();
  return {samples[0], samples[1]};
}

TEST(CropToAspectRatio, NineAnchors) {
  struct Case {
    CropPosition anchor;
    std::pair<int, int> wide;  // 1000 × 500 source
    std::pair<int, int> tall;  // 500 × 1000 source
  };
  using enum CropPosition;
  // A square crop of either source is 500 × 500, leaving 500 spare pixels along the longer side.
  // The anchor places the crop at 0, 250 or 500 on that axis; its other component has no effect,
  // so Top on the wide source gives the same origin as Center.
  const Case cases[] = {
      {Center, {250, 0}, {0, 250}}, {Top, {250, 0}, {0, 0}},        {Bottom, {250, 0}, {0, 500}},
      {Left, {0, 0}, {0, 250}},     {Right, {500, 0}, {0, 250}},    {TopLeft, {0, 0}, {0, 0}},
      {TopRight, {500, 0}, {0, 0}}, {BottomLeft, {0, 0}, {0, 500}}, {BottomRight, {500, 0}, {0, 500}},
  };
  const ImageProcessor processor;
  const Image wide = coordinates(1000, 500);
  const Image tall = coordinates(500, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(variant_name(c.anchor));
    auto crop = processor.crop_to_aspect_ratio(wide, 180, 180, c.anchor);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->layout(), PixelLayout::Rgb16);
    EXPECT_EQ(crop->width(), 500u);
    EXPECT_EQ(crop->height(), 500u);
    EXPECT_EQ(origin(*crop), c.wide);
    EXPECT_EQ(origin(*processor.crop_to_aspect_ratio(tall, 180, 180, c.anchor)), c.tall);

    // Auto mode crops square outputs the same way and resamples the crop with the triangle filter.
    auto icon = processor.process_image(wide, 180, 180, ProcessingMode::Auto, c.anchor);
    ASSERT_TRUE(icon);
    EXPECT_EQ(*icon, resize_alpha_aware(*crop, 180, 180, ResizeFilter::Triangle, true));
  }
}

TEST(CropToAspectRatio, SizesFollowTheTargetRatio) {
  struct Case {
    std::uint32_t source_width, source_height, width, height, want_width, want_height;
  };
  // Derived sides round to the nearest pixel: 483.87 goes up to 484, while 952.38 goes down to
  // 952.
  const Case cases[] = {
      {1000, 500, 310, 150, 1000, 484},  // 1000 / (310 / 150) = 483.87
      {1000, 500, 1200, 630, 952, 500},  // 500 × 1200 / 630 = 952.38
      {600, 600, 1, 1, 600, 600},
      {16, 16, 8192, 1, 16, 1},  // a crop side is never 0
  };
  for (const auto& c : cases) {
    auto crop = ImageProcessor{}.crop_to_aspect_ratio(coordinates(c.source_width, c.source_height), c.width, c.height,
                                                      CropPosition::Center);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), c.want_width);
    EXPECT_EQ(crop->height(), c.want_height);
  }
}

TEST(ProcessImage, PlacesTheArtworkToThePixel) {
  struct Case {
    const char* what;
    std::uint32_t source_width, source_height, width, height;
    ProcessingMode mode;
    float padding;
    Box want;
  };
  using enum ProcessingMode;
  // Boxes are x, y, width, height. For the padded fit, 180 less 2 × 18 leaves 144, the artwork
  // scales to 144 × 72, and (180 - 72) / 2 puts it at y = 54. On the 16-pixel icon, 16 × 0.8 =
  // 12.8 rounds to 13 and the odd remainder of 3 leaves 1 before and 2 after. The maskable boxes
  // keep their corners within a centred circle of 80 percent of the side: 106 × √2 is about 150,
  // under 153.6.
  const Case cases[] = {
      {"auto fits a wide output", 1000, 500, 1200, 630, Auto, 0.0f, {0, 15, 1200, 600}},
      {"fit", 1000, 500, 180, 180, Fit, 0.0f, {0, 45, 180, 90}},
      {"padded fit", 1000, 500, 180, 180, Fit, 0.1f, {18, 54, 144, 72}},
      {"auto crops a square output", 1000, 500, 180, 180, Auto, 0.0f, {0, 0, 180, 180}},
      {"padded crop", 1000, 500, 180, 180, Auto, 0.1f, {18, 18, 144, 144}},
      {"padded crop, smallest icon", 1000, 500, 16, 16, Crop, 0.1f, {1, 1, 13, 13}},
      {"padded crop, wide output", 1000, 500, 310, 150, Crop, 0.1f, {31, 15, 248, 120}},
      {"stretch", 1000, 500, 300, 300, Stretch, 0.0f, {0, 0, 300, 300}},
      {"padded stretch", 1000, 500, 300, 300, Stretch, 0.1f, {30, 30, 240, 240}},
      {"maskable square", 512, 512, 192, 192, Maskable, 0.0f, {43, 43, 106, 106}},
      {"maskable ignores padding", 512, 512, 192, 192, Maskable, 0.1f, {43, 43, 106, 106}},
      {"maskable wide", 1000, 500, 512, 512, Maskable, 0.0f, {76, 166, 359, 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image source = testing::solid(c.source_width, c.source_height, {30, 60, 90, 255});
    auto out = with_padding(c.padding).process_image(source, c.width, c.height, c.mode, CropPosition::Center);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->layout(), PixelLayout::Rgba8);
    EXPECT_EQ(out->width(), c.width);
    EXPECT_EQ(out->height(), c.height);
    // The source is fully opaque, so the extent of the alpha is the extent of the artwork on the
    // canvas.
    EXPECT_EQ(alpha_box(*out), c.want);
    // Sampled at the middle of the box, away from edges, where the flat source colour has to
    // survive resizing and compositing unchanged.
    EXPECT_EQ(pixel_at(*out, c.want.x + c.want.width / 2, c.want.y + c.want.height / 2), (Rgba{30, 60, 90, 255}));
  }
}

TEST(ProcessImage, AnUnpaddedCropOfTheRightSizeComesBackUntouched) {
  const ImageProcessor processor;
  const Image wide = coordinates(1000, 500);
  // The crop already has the target size, so it must equal the plain source region, 16-bit layout
  // included; a pass through the resizer or an 8-bit canvas would break the comparison.
  auto crop = processor.process_image(wide, 500, 500, ProcessingMode::Crop, CropPosition::Right);
  ASSERT_TRUE(crop);
  EXPECT_EQ(*crop, wide.region(500, 0, 500, 500));

  const Image grey = testing::pattern(180, 180, PixelLayout::GreyAlpha8);
  auto same = processor.process_image(grey, 180, 180, ProcessingMode::Auto, CropPosition::Center);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, grey);
}

TEST(ProcessImage, FilterFollowsTheResultSize) {
  const Image source = testing::pattern(600, 600, PixelLayout::Rgb8);
  struct Case {
    std::uint32_t side;
    ResizeFilter want;
    ResizeFilter other;
  };
  // The triangle filter covers the sizes in between: 17 and 255 are its outermost sides here, with
  // Lanczos-3 taking over at 16 and 256.
  const Case cases[] = {
      {16, ResizeFilter::Lanczos3, ResizeFilter::Triangle},
      {17, ResizeFilter::Triangle, ResizeFilter::Lanczos3},
      {255, ResizeFilter::Triangle, ResizeFilter::Lanczos3},
      {256, ResizeFilter::Lanczos3, ResizeFilter::Triangle},
  };
  const ImageProcessor processor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(processor.filter_for(c.side), c.want);
    auto out = processor.process_image(source, c.side, c.side, ProcessingMode::Crop, CropPosition::Center);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, resize_alpha_aware(source, c.side, c.side, c.want, true));
    // Guards the test itself: if both filters gave the same pixels for this source, the equality
    // above would prove nothing about the choice.
    EXPECT_NE(*out, resize_alpha_aware(source, c.side, c.side, c.other, true)) << "the filters should differ here";
  }

  ImageProcessor early = processor;
  // The threshold is inclusive, so 100 already takes Lanczos-3 while 99 stays with the triangle
  // filter.
  early.lanczos_threshold = 100;
  EXPECT_EQ(early.filter_for(100), ResizeFilter::Lanczos3);
  EXPECT_EQ(early.filter_for(99), ResizeFilter::Triangle);

  // Stretching without padding always uses Lanczos-3.
  auto stretched = processor.process_image(source, 40, 20, ProcessingMode::Stretch, CropPosition::Center);
  ASSERT_TRUE(stretched);
  EXPECT_EQ(*stretched, resize_alpha_aware(source, 40, 20, ResizeFilter::Lanczos3, true));
}

// Sources whose area average is one flat colour at 16 × 16, each output pixel covering exactly one
// period of the pattern; sampling single source pixels instead finds only one phase of it.
TEST(ProcessImage, SmallIconsAverageTheirSource) {
  struct Case {
    const char* name;
    Rgba (*pixel)(std::uint32_t x, std::uint32_t y);
    Rgba average;
  };
  // Two stroke columns in sixteen give an alpha of 255 × 2 / 16 = 31.9, hence 32. Red stays at 255
  // because colour is weighted by alpha; averaging the channels independently would let the
  // transparent pixels darken it to about 32 as well.
  const Case cases[] = {
      // Two-pixel red strokes every 16 pixels on transparency, each centred in its output pixel: an
      // eighth of that pixel.
      {"hairlines",
       [](std::uint32_t x, std::uint32_t) { return x % 16 == 7 || x % 16 == 8 ? Rgba{255, 0, 0, 255} : Rgba{}; },
       {255, 0, 0, 32}},
      // Black and white alternating pixels: mid grey.
      {"checker",
       [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; },
       {128, 128, 128, 255}},
  };
  const ImageProcessor processor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image source(256, 256, PixelLayout::Rgba8);
    for (std::uint32_t y = 0; y < 256; ++y)
      for (std::uint32_t x = 0; x < 256; ++x) testing::set_pixel(source, x, y, c.pixel(x, y));
    auto icon = processor.process_image(source, 16, 16, ProcessingMode::Auto, CropPosition::Center);
    ASSERT_TRUE(icon);
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const Rgba got = pixel_at(*icon, x, y);
        // A tolerance of 3 leaves room for rounding and filter weights, yet is far too narrow for
        // a result that picked a single phase, such as pure black or white in the checker.
        for (std::size_t channel = 0; channel < 4; ++channel)
          ASSERT_NEAR(got[channel], c.average[channel], 3) << "pixel " << x << "," << y << " channel " << channel;
      }
  }
}

TEST(ProcessImage, ZeroTargetSidesAreRefused) {
  const Image source = testing::solid(20, 20, {1, 2, 3, 255});
  const ImageProcessor processor;
  struct Case {
    std::uint32_t width, height;
    ProcessingMode mode;
  };
  // Either side alone being zero is enough for a refusal, and the modes vary so that each one
  // listed reaches the check before computing a ratio or a scale.
  const Case cases[] = {{0, 10, ProcessingMode::Crop},
                        {10, 0, ProcessingMode::Fit},
                        {0, 0, ProcessingMode::Maskable},
                        {0, 10, ProcessingMode::Auto}};
  for (const auto& c : cases) {
    SCOPED_TRACE(variant_name(c.mode));
    auto out = processor.process_image(source, c.width, c.height, c.mode, CropPosition::Center);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(out.error().message(), "Target dimensions must be greater than zero");
  }
  // The crop can also be called directly, so it has to reject a zero height itself: a target ratio
  // of 10 / 0 has no usable value.
  EXPECT_FALSE(processor.crop_to_aspect_ratio(source, 10, 0, CropPosition::Center));
}

TEST(CompositeCentered, KeepsAnArtworkOfTheRequestedSizeExactly) {
  Image art = testing::pattern(10, 6, PixelLayout::Rgba8);
  // A partly transparent pixel shows that placing the artwork copies its values exactly, with no
  // loss from a blend with the empty canvas.
  testing::set_pixel(art, 0, 0, {200, 100, 50, 77});
  const Image canvas = ImageProcessor{}.composite_centered(art, 10, 6, 21, 9);
  ASSERT_EQ(canvas.width(), 21u);
  ASSERT_EQ(canvas.height(), 9u);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 21; ++x) {
      // Odd leftovers round down at the left and top: (21 - 10) / 2 gives 5 and (9 - 6) / 2 gives
      // 1, so the spare column and row fall at the right and bottom.
      const bool inside = x >= 5 && x < 15 && y >= 1 && y < 7;
      const Rgba want = inside ? pixel_at(art, x - 5, y - 1) : Rgba{0, 0, 0, 0};
      // Where nothing is visible just the alpha is compared, because the colour stored under a
      // zero alpha makes no difference to the picture.
      if (want[3] != 0)
        EXPECT_EQ(pixel_at(canvas, x, y), want) << x << "," << y;
      else
        EXPECT_EQ(pixel_at(canvas, x, y)[3], 0) << x << "," << y;
    }
}

TEST(ApplySolidBackground, FlattensEachPixel) {
  struct Case {
    Rgba pixel;
    Rgba background;
    Rgba want;
  };
  // In the last case the result alpha is 64 + 128 × 191 / 255 = 159.9, so 160. Colours are then
  // divided by that alpha: red is 200 × 64 / 160 = 80, and blue is 255 × 95.9 / 160, about 153.
  // Skipping that division would leave the colours too dark.
  const Case cases[] = {
      {{255, 0, 0, 128}, {255, 255, 255, 255}, {255, 127, 127, 255}},
      {{10, 20, 30, 0}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {{10, 20, 30, 255}, {255, 255, 255, 255}, {10, 20, 30, 255}},
      {{0, 0, 0, 128}, {100, 100, 100, 255}, {50, 50, 50, 255}},  // 49.8 rounds up
      {{100, 50, 25, 128}, {0, 0, 0, 0}, {100, 50, 25, 128}},
      {{200, 100, 0, 64}, {0, 0, 255, 128}, {80, 40, 153, 160}},
  };
  const ImageProcessor processor;
  for (const auto& c : cases) {
    const auto [r, g, b, a] = c.background;
    const Image out = processor.apply_solid_background(testing::solid(2, 1, c.pixel), r, g, b, a);
    // Reads the second pixel of the 2 × 1 image, so a loop that stopped after the first would be
    // noticed.
    EXPECT_EQ(pixel_at(out, 1, 0), c.want);
  }
}

TEST(ApplyBackground, ThreeForms) {
  const ImageProcessor processor;
  Image image = testing::solid(2, 1, {255, 0, 0, 128});
  // The second pixel is invisible but carries a colour, which shows whether each form keeps that
  // colour or replaces it with the background's.
  testing::set_pixel(image, 1, 0, {9, 9, 9, 0});
  struct Case {
    const char* what;
    Background background;
    Rgba half_red;
    Rgba transparent;
  };
  // With no background even the hidden 9, 9, 9 is kept. A background of alpha 0 leaves the
  // half-transparent red as it was, but the invisible pixel takes on the background's blue, still
  // at alpha 0.
  const Case cases[] = {
      {"none", std::monostate{}, {255, 0, 0, 128}, {9, 9, 9, 0}},
      {"opaque colour", RgbColour{255, 255, 255}, {255, 127, 127, 255}, {255, 255, 255, 255}},
      {"colour with alpha", RgbaColour{0, 0, 255, 0}, {255, 0, 0, 128}, {0, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image out = processor.apply_background(image, c.background);
    EXPECT_EQ(pixel_at(out, 0, 0), c.half_red);
    EXPECT_EQ(pixel_at(out, 1, 0), c.transparent);
  }
  // A grey image without alpha must read as equal colour channels at full opacity even when there
  // is no background to apply.
  auto grey = Image::from_samples(1, 1, PixelLayout::Grey8, std::vector<std::uint8_t>{42});
  EXPECT_EQ(pixel_at(processor.apply_background(*grey, std::monostate{}), 0, 0), (Rgba{42, 42, 42, 255}));
}

TEST(PlatformMargin, LeavesSixteenPercentAroundTheArtwork) {
  struct Case {
    std::uint32_t side;
    Box want;
  };
  // The sixteen percent is the total for both sides: 180 × 0.84 = 151.2 gives 151 pixels, and half
  // of the remaining 29, rounded down, is 14. A one-pixel side still keeps one pixel of artwork.
  const Case cases[] = {{180, {14, 14, 151, 151}}, {150, {12, 12, 126, 126}}, {1, {0, 0, 1, 1}}};
  const Image artwork = testing::solid(300, 300, {30, 60, 90, 255});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const Image out = platform_margin(artwork, c.side, c.side, packed_rgba(0, 0, 0, 0));
    ASSERT_EQ(out.width(), c.side);
    EXPECT_EQ(alpha_box(out), c.want);
  }
}

TEST(PlatformMargin, CompositesOntoTheFill) {
  const Image opaque =
      platform_margin(testing::solid(300, 300, {30, 60, 90, 255}), 180, 180, packed_rgba(255, 255, 255, 255));
  EXPECT_EQ(pixel_at(opaque, 0, 0), (Rgba{255, 255, 255, 255}));
  // On the middle row, column 13 is the last of the left margin and column 14 the first of the
  // artwork, so a shift by one pixel fails one of these two checks.
  EXPECT_EQ(pixel_at(opaque, 13, 90), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(opaque, 14, 90), (Rgba{30, 60, 90, 255}));

  // Blends over a coloured fill are truncated: 100 × 127 / 255 = 49.8 becomes 49.
  const Image shadow =
      platform_margin(testing::solid(100, 100, {0, 0, 0, 128}), 50, 50, packed_rgba(100, 100, 100, 255));
  // apply_solid_background rounds this same blend to 50, so the two compositing paths are not
  // interchangeable where exact pixels matter.
  EXPECT_EQ(pixel_at(shadow, 25, 25), (Rgba{49, 49, 49, 255}));
  EXPECT_EQ(pixel_at(shadow, 0, 0), (Rgba{100, 100, 100, 255}));

  // Over a fully transparent fill the artwork keeps its own values.
  const Image tinted = platform_margin(testing::solid(100, 100, {200, 100, 50, 77}), 50, 50, packed_rgba(0, 0, 0, 0));
  EXPECT_EQ(pixel_at(tinted, 25, 25), (Rgba{200, 100, 50, 77}));
}

TEST(RequiresUpscaling, AnswersBeforeRendering) {
  struct Case {
    const char* what;
    std::uint32_t source_width, source_height, width, height;
    ProcessingMode mode;
    float padding;
    bool want;
  };
  using enum ProcessingMode;
  // What counts is the drawn artwork, not the canvas: with padding 0.1 a 180-pixel crop needs 144,
  // which a 160-pixel source can supply. Equal sizes are not upscaling, and one pixel more is. In
  // the maskable case with padding 0.4, the artwork needs about 283 of 512 pixels, more than the
  // 200 available; applying the padding would shrink the need to about 102 and wrongly answer
  // false. A source with a zero side counts as needing upscaling.
  const Case cases[] = {
      {"auto crop from a wide source", 1000, 500, 180, 180, Auto, 0.0f, false},
      {"auto fit wider than the source", 1000, 500, 1200, 630, Auto, 0.0f, true},
      {"fit exactly the source", 1000, 500, 1000, 500, Fit, 0.0f, false},
      {"padding makes room", 1100, 500, 1200, 630, Fit, 0.1f, false},
      {"crop taller than the crop", 1000, 500, 501, 501, Crop, 0.0f, true},
      {"crop as tall as the source", 1000, 500, 500, 500, Crop, 0.0f, false},
      {"crop one pixel wider than the source", 1000, 500, 1001, 500, Crop, 0.0f, true},
      {"padded crop fits inside", 160, 160, 180, 180, Crop, 0.1f, false},
      {"unpadded crop does not", 160, 160, 180, 180, Crop, 0.0f, true},
      {"stretch within", 1000, 500, 1000, 500, Stretch, 0.0f, false},
      {"stretch one pixel wider", 1000, 500, 1001, 500, Stretch, 0.0f, true},
      {"maskable shrinks", 512, 512, 512, 512, Maskable, 0.0f, false},
      {"maskable from a tiny source", 16, 16, 192, 192, Maskable, 0.0f, true},
      {"maskable ignores padding", 200, 200, 512, 512, Maskable, 0.4f, true},
      {"empty source", 0, 500, 16, 16, Fit, 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImageProcessor::requires_upscaling(c.source_width, c.source_height, c.width, c.height, c.mode, c.padding),
              c.want);
  }
}

}  // namespace
}  // namespace tessel::core
