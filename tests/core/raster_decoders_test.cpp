/*
 * Feeds small in-memory raster files to the image loader and to the decoders behind it, and
 * compares what comes back with the pixels the files were made from. Tests of whole formats build
 * a list of cases and hand it to one checker, which writes each file into a scratch folder, loads
 * it and compares layout, size and samples. Tests of limits, probes and damage skip the disk: they
 * open the bytes as a memory stream and call the probe or decoder through a function pointer.
 * Lossy formats get smooth gradients and a tolerance, while exact formats mostly get denser
 * patterns and a tolerance of 0. The damage test runs a probe first and passes its size to the
 * decoder as the limit.
 */
#include <gtest/gtest.h>

#include "input/raster_codec.h"
#include "input/raster_input.h"
#include "pixel_testing.h"
#include "pixels/image_processor.h"
#include "raster_fixtures.h"

namespace tessel::core {
namespace {

using test_support::ScratchFolder;
using testing::Bytes;
using testing::gradient;
using testing::pattern;
using testing::Rgba;

// The bytes go through a real file because load_image takes a path. min_size is lowered to 1 since
// the fixtures are tiny, down to 8 by 6 pixels. A refusal comes back as the error value, so
// callers must test the result before using the image.
std::expected<Image, ZevodonError> load(const ScratchFolder& scratch, const std::string& name, const Bytes& bytes) {
  ImageProcessor settings;
  settings.min_size = 1;
  return load_image(scratch.write(name, bytes), settings);
}

// Builds an expected Rgba8 image from pixels listed row by row, top row first. The list must hold
// at least width × height entries, as the index y * width + x is not checked.
Image from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<Rgba>& pixels) {
  Image image(width, height, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) testing::set_pixel(image, x, y, pixels[y * width + x]);
  return image;
}

// 8-bit and 16-bit grey, grey+alpha, RGB and RGBA come back exactly as written, in their own layout.
TEST(PngInput, KeepsEveryLayoutAndSampleExactly) {
  const ScratchFolder scratch;
  for (const PixelLayout layout :
       {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::Grey16,
        PixelLayout::GreyAlpha16, PixelLayout::Rgb16, PixelLayout::Rgba16}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const Image written = pattern(23, 17, layout);
    const auto image = load(scratch, "layout.png", testing::png_bytes(written));
    // ASSERT leaves the test at once, so the dereference below never meets an error value. The
    // layouts after a failing one are then not tried.
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(*image, written);
  }
}

// One file and the image it must decode to. The name serves both as the file name in the scratch
// folder and as the label in failure messages.
struct FormatCase {
  std::string name;
  Bytes bytes;
  // The layout counts as well as the pixels: a decoder that widens Rgb8 to Rgba8 fails even if the
  // colours match.
  Image want;
  int tolerance;  // largest sample difference allowed after conversion to 8-bit RGBA
};

// Loads each case in turn and compares it with its wanted image. A failed ASSERT returns from this
// helper only: the remaining cases are skipped, but the calling test goes on.
void expect_decodes(const std::vector<FormatCase>& cases) {
  const ScratchFolder scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = load(scratch, c.name, c.bytes);
    ASSERT_TRUE(image) << image.error().display();
    // A wrong layout is only recorded, because the sample comparison below converts both images to
    // 8-bit RGBA and still works.
    EXPECT_EQ(image->layout(), c.want.layout());
    // The sizes must match before max_difference runs: it walks the samples of the first image and
    // reads the second at the same index, which would run past the end if the second were smaller.
    ASSERT_EQ(image->width(), c.want.width());
    ASSERT_EQ(image->height(), c.want.height());
    EXPECT_LE(testing::max_difference(*image, c.want), c.tolerance);
    // The tolerance check sees 8-bit values only, so a 16-bit image with wrong low bytes could
    // pass it. Exact cases therefore compare the images in their own layout too.
    if (c.tolerance == 0) {
      EXPECT_EQ(*image, c.want);
    }
  }
}

TEST(RasterInput, DecodesJpegWebpBmpAndTiffInTheirOwnLayouts) {
  // The sides 33 and 21 do not divide evenly. A 24-bit BMP row is 99 bytes and needs one byte of
  // padding, strips of four rows leave a last strip of one row, and 16-pixel tiles make a 3 × 2
  // grid whose right column holds one used pixel column and whose bottom row holds five used rows.
  const Image rgb = gradient(33, 21, PixelLayout::Rgb8);
  const Image grey = gradient(33, 21, PixelLayout::Grey8);
  const Image rgba = gradient(33, 21, PixelLayout::Rgba8);
  const Image noisy_rgb = pattern(33, 21, PixelLayout::Rgb8);
  const Image noisy_rgba = pattern(33, 21, PixelLayout::Rgba8);
  // The lossless WebP with alpha uses the gradient, whose alpha is never 0, since the encoder may
  // change the colour of fully transparent pixels and the tolerance is 0.
  expect_decodes({
      {"rgb.jpg", testing::jpeg_bytes(rgb), rgb, 4},
      {"progressive.jpeg", testing::jpeg_bytes(rgb, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE), rgb, 4},
      {"grey.jpg", testing::jpeg_bytes(grey), grey, 3},
      {"lossless.webp", testing::webp_bytes(rgba), rgba, 0},
      {"lossless-rgb.webp", testing::webp_bytes(noisy_rgb), noisy_rgb, 0},
      {"lossy.webp", testing::webp_bytes(rgb, 95.0f), rgb, 12},
      {"rgb.bmp", testing::bmp_bytes(noisy_rgb), noisy_rgb, 0},
      {"rgba.bmp", testing::bmp_bytes(noisy_rgba), noisy_rgba, 0},
      {"rgba.tif", testing::tiff_bytes(noisy_rgba), noisy_rgba, 0},
      {"rgba-lzw.tiff", testing::tiff_bytes(noisy_rgba, {.compression = COMPRESSION_LZW}), noisy_rgba, 0},
      {"grey.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::Grey8)), pattern(33, 21, PixelLayout::Grey8), 0},
      {"grey16.tif",
       testing::tiff_bytes(pattern(33, 21, PixelLayout::Grey16), {.compression = COMPRESSION_ADOBE_DEFLATE}),
       pattern(33, 21, PixelLayout::Grey16), 0},
      {"grey-alpha.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::GreyAlpha8)),
       pattern(33, 21, PixelLayout::GreyAlpha8), 0},
      {"rgb16.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::Rgb16)), pattern(33, 21, PixelLayout::Rgb16), 0},
      {"rgba16.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::Rgba16)), pattern(33, 21, PixelLayout::Rgba16),
       0},
      {"tiled.tif", testing::tiff_bytes(noisy_rgba, {.tiled = true}), noisy_rgba, 0},
      {"tiled16.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::Rgb16), {.tiled = true}),
       pattern(33, 21, PixelLayout::Rgb16), 0},
  });
}

// Associated alpha is stored premultiplied, and libtiff's RGBA conversion, which separate planes
// need, premultiplies unassociated alpha; either way the decoded image has straight alpha again.
TEST(TiffInput, GivesStraightAlphaFromItsRgbaConversion) {
  const Image straight = gradient(33, 21, PixelLayout::Rgba8);  // alpha from 51 to 255
  Image premultiplied = straight;
  auto samples = premultiplied.samples<std::uint8_t>();
  // Steps from pixel to pixel and scales the three colour samples by the alpha at i + 3, which
  // stays as it is. Adding 127 rounds to the nearest level: colour 103 at alpha 51 gives (5253 +
  // 127) / 255 = 21, and dividing back gives 105, two levels off.
  for (std::size_t i = 0; i < samples.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      samples[i + c] = static_cast<std::uint8_t>((samples[i + c] * samples[i + 3] + 127) / 255);
  // Premultiplying to 8 bits and dividing back loses up to 255 / (2 × 51) ≈ 3 levels at the faintest alpha.
  expect_decodes({
      {"associated.tif", testing::tiff_bytes(premultiplied, {.alpha = EXTRASAMPLE_ASSOCALPHA}), straight, 3},
      {"planes.tif", testing::tiff_bytes(straight, {.separate_planes = true}), straight, 3},
      {"opaque-planes.tif", testing::tiff_bytes(pattern(33, 21, PixelLayout::Rgb8), {.separate_planes = true}),
       pattern(33, 21, PixelLayout::Rgb8).to_rgba8(), 0},
  });
}

// The fixture widens each 8-bit colour by 257, so 255 becomes 65535. Narrowing to 8 bits then
// restores the value exactly, which is why the tolerance can be 0.
TEST(TiffInput, ExpandsAPaletteToRgba) {
  // Red rises, green falls and blue rises three times as fast, wrapping at 256, so swapped
  // channels show up. Entry 100 is (100, 155, 44), as 300 wraps to 44.
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  for (std::size_t i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)};
  std::vector<std::uint8_t> indices(20 * 18);
  std::vector<Rgba> pixels;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // 13 has no factor in common with 256, so the first 256 pixels use each palette entry once;
    // the 360 pixels cover the whole table.
    indices[i] = static_cast<std::uint8_t>(i * 13 % 256);
    const auto& colour = palette[indices[i]];
    // A palette has no transparency here, so the expected alpha is 255 throughout.
    pixels.push_back({colour[0], colour[1], colour[2], 255});
  }
  expect_decodes(
      {{"palette.tif", testing::palette_tiff_bytes(20, 18, indices, palette), from_rgba(20, 18, pixels), 0}});
}

// The fixture stores a negative height, with the top row first. Rows of 19 one-byte indices are
// padded to 20, so a reader that ignores the padding shifts each row after the first. The expected
// layout is Rgb8, unlike the palette TIFF, which gives Rgba8.
TEST(BmpInput, ExpandsAPaletteAndReadsTopDownRows) {
  const std::vector<std::array<std::uint8_t, 3>> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  std::vector<std::uint8_t> indices(19 * 7);
  Image want(19, 7, PixelLayout::Rgb8);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // The row number enters the index, so the rows are not all alike: the top row starts with
    // index 0 and the bottom one (i = 114) with (6 + 4) % 4 = 2. An image read upside down would
    // not match.
    indices[i] = static_cast<std::uint8_t>((i / 19 + i % 5) % 4);
    std::copy_n(palette[indices[i]].begin(), 3,
                want.samples<std::uint8_t>().begin() + static_cast<std::ptrdiff_t>(i * 3));
  }
  expect_decodes({{"palette.bmp", testing::palette_bmp_bytes(19, 7, indices, palette), want, 0}});
}

// Sixteen distinct colours, a power of two as gif_bytes requires. Entry 7, for example, is (112,
// 143, 7).
std::vector<GifColorType> gif_palette() {
  std::vector<GifColorType> palette(16);
  for (int i = 0; i < 16; ++i)
    palette[i] = {static_cast<GifByteType>(i * 16), static_cast<GifByteType>(255 - i * 16),
                  static_cast<GifByteType>(i)};
  return palette;
}

// A first frame covering part of the screen, with a transparent index, then a second frame that
// must not show.
TEST(GifInput, GivesTheFirstFrameOnTheLogicalScreen) {
  const auto palette = gif_palette();
  // The frame covers columns 3 to 17 and rows 5 to 15, which leaves a margin on all four sides of
  // the screen. An offset that is ignored or swapped therefore changes the result.
  constexpr std::uint32_t kScreenWidth = 24, kScreenHeight = 20, kLeft = 3, kTop = 5, kWidth = 15, kHeight = 11;
  constexpr int kTransparent = 7;
  std::vector<std::uint8_t> indices(kWidth * kHeight);
  // The indices run through all 16 values, so the transparent one does occur: pixel 11 gives 55 %
  // 16 = 7.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 5 + i / kWidth) % 16);
  // The screen starts as transparent black, and keeps that value wherever the frame does not reach
  // or is transparent.
  std::vector<Rgba> pixels(kScreenWidth * kScreenHeight, Rgba{0, 0, 0, 0});
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const auto index = indices[y * kWidth + x];
      if (index == kTransparent) continue;
      pixels[(kTop + y) * kScreenWidth + kLeft + x] = {palette[index].Red, palette[index].Green, palette[index].Blue,
                                                       255};
    }
  const Image want = from_rgba(kScreenWidth, kScreenHeight, pixels);
  // The second frame covers the whole screen with the opaque colour 1, so any trace of it would
  // replace both margins and holes.
  const testing::GifFrame second{0, 0, kScreenWidth, kScreenHeight,
                                 std::vector<std::uint8_t>(kScreenWidth * kScreenHeight, 1)};
  std::vector<FormatCase> cases;
  // Both files expect the same image. gif_bytes stores the rows in interlaced order for the
  // second, so the decoder has to put them back in place.
  for (const bool interlaced : {false, true})
    cases.push_back({interlaced ? "interlaced.gif" : "animated.gif",
                     testing::gif_bytes(kScreenWidth, kScreenHeight, palette,
                                        {{kLeft, kTop, kWidth, kHeight, indices, kTransparent, interlaced}, second}),
                     want, 0});
  // A frame reaching past the screen is cut at the screen's edge.
  std::vector<Rgba> clipped(8 * 6, Rgba{0, 0, 0, 0});
  // The 10 × 10 frame starts at column 4, row 2 of an 8 × 6 screen, so just its top left 4 × 4
  // pixels are visible.
  for (std::uint32_t y = 2; y < 6; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) clipped[y * 8 + x] = {palette[3].Red, palette[3].Green, palette[3].Blue, 255};
  cases.push_back({"overhang.gif",
                   testing::gif_bytes(8, 6, palette, {{4, 2, 10, 10, std::vector<std::uint8_t>(100, 3)}}),
                   from_rgba(8, 6, clipped), 0});
  expect_decodes(cases);
}

// Drawing a frame means decoding every row up to the screen's last; a frame far larger than its
// screen would cost that work for pixels nobody sees.
TEST(GifInput, RefusesAFrameFarLargerThanItsScreen) {
  // The wide frame has 250 times the screen's columns. In the tall one interlacing matters: three
  // passes store 150 rows before the odd ones begin, so screen row 15 is the 158th row in the
  // file, and the decoder would have to go that far for 16 visible rows.
  const struct {
    std::string_view name;
    testing::GifFrame frame;
  } cases[] = {
      {"wide", {0, 0, 4'000, 16, std::vector<std::uint8_t>(4'000 * 16, 1)}},
      {"tall and interlaced", {0, 0, 16, 300, std::vector<std::uint8_t>(16 * 300, 1), NO_TRANSPARENT_COLOR, true}},
  };
  const ScratchFolder scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = load(scratch, "large-frame.gif", testing::gif_bytes(16, 16, gif_palette(), {c.frame}));
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().display().find("is far larger than its 16x16 screen"), std::string::npos)
        << image.error().display();
  }
  // A tall frame that is not interlaced is read only down to the screen's last row.
  const auto tall =
      load(scratch, "tall.gif",
           testing::gif_bytes(16, 16, gif_palette(), {{0, 0, 16, 300, std::vector<std::uint8_t>(16 * 300, 1)}}));
  ASSERT_TRUE(tall) << tall.error().display();
  // The sample values are not compared here; the point is that the file is accepted and takes the
  // screen's width.
  EXPECT_EQ(tall->width(), 16u);
}

TEST(WebpInput, GivesTheFirstFrameOfAnAnimation) {
  const Image first = gradient(30, 20, PixelLayout::Rgba8);
  // An opaque blue frame over the full canvas: returning the last frame, or blending the two,
  // would differ from the gradient.
  const Image second = testing::solid(30, 20, {0, 0, 255, 255});
  expect_decodes({{"animated.webp", testing::animated_webp_bytes({first, second}), first, 0}});
}

TEST(IcoInput, DecodesPngAndBitmapEntries) {
  const Image rgba = pattern(20, 18, PixelLayout::Rgba8);
  const Image rgb = pattern(20, 18, PixelLayout::Rgb8);
  // A 24-bit bitmap takes its transparency from the mask.
  const std::vector<std::size_t> masked = {0, 1, 19, 20, 200, 20 * 18 - 1};
  Image rgb_masked = rgb.to_rgba8();
  // Pixels are numbered y * 20 + x, so the list touches the first row's two ends, the start of the
  // second row and the last pixel of the image. A masked pixel is expected to lose its colour too
  // and become all zeros.
  for (const std::size_t pixel : masked) testing::set_pixel(rgb_masked, pixel % 20, pixel / 20, {0, 0, 0, 0});
  expect_decodes({
      {"png.ico", testing::ico_bytes({{20, 18, 32, testing::png_bytes(rgba)}}), rgba, 0},
      {"png16.ico", testing::ico_bytes({{20, 18, 32, testing::png_bytes(pattern(20, 18, PixelLayout::Rgb16))}}),
       pattern(20, 18, PixelLayout::Rgb16), 0},
      {"bitmap32.ico", testing::ico_bytes({{20, 18, 32, testing::icon_bitmap(rgba)}}), rgba, 0},
      {"bitmap24.ico", testing::ico_bytes({{20, 18, 24, testing::icon_bitmap(rgb, masked)}}), rgb_masked, 0},
  });
}

// The largest entry by its directory record wins, then the deepest; 0 in the directory means 256.
TEST(IcoInput, TakesTheLargestEntry) {
  // The second file lists this 16 × 16 image as 255 × 255, next to a 256 × 256 entry whose sides
  // are stored as 0. Reading 0 literally would make the 255 entry win and return the small red
  // image. In the first file, size rules out the 16-pixel entry and depth decides between the two
  // of 32 pixels.
  const Image small = testing::solid(16, 16, {255, 0, 0, 255});
  const Image shallow = pattern(32, 32, PixelLayout::Rgb8);
  const Image deep = pattern(32, 32, PixelLayout::Rgba8);
  const Image huge = pattern(256, 256, PixelLayout::Rgba8);
  expect_decodes({
      {"three.ico",
       testing::ico_bytes({{16, 16, 32, testing::icon_bitmap(small)},
                           {32, 32, 24, testing::icon_bitmap(shallow)},
                           {32, 32, 32, testing::png_bytes(deep)}}),
       deep, 0},
      {"256.ico",
       testing::ico_bytes({{255, 255, 32, testing::png_bytes(small)}, {256, 256, 32, testing::png_bytes(huge)}}), huge,
       0},
  });
}

// Each decoder, called directly, refuses an image one pixel wider or taller than its limits or
// needing more memory than it may allocate.
TEST(RasterDecoders, HoldToTheirLimits) {
  using Decode = std::expected<Image, ZevodonError> (*)(std::FILE*, const raster_codec::DecodeLimits&);
  const Image rgba = pattern(20, 20, PixelLayout::Rgba8);
  const Image rgb = gradient(20, 20, PixelLayout::Rgb8);
  std::vector<GifColorType> palette = gif_palette();
  struct Case {
    std::string_view name;
    Decode decode;
    Bytes bytes;
  };
  const Case cases[] = {
      {"png", raster_codec::decode_png, testing::png_bytes(rgba)},
      {"jpeg", raster_codec::decode_jpeg, testing::jpeg_bytes(rgb)},
      {"gif", raster_codec::decode_gif,
       testing::gif_bytes(20, 20, palette, {{0, 0, 20, 20, std::vector<std::uint8_t>(400, 2)}})},
      {"webp", raster_codec::decode_webp, testing::webp_bytes(rgba)},
      {"animated webp", raster_codec::decode_webp,
       testing::animated_webp_bytes({rgba, testing::solid(20, 20, {1, 2, 3, 4})})},
      {"bmp", raster_codec::decode_bmp, testing::bmp_bytes(rgba)},
      {"tiff", raster_codec::decode_tiff, testing::tiff_bytes(rgba)},
      {"tiled tiff", raster_codec::decode_tiff, testing::tiff_bytes(rgba, {.tiled = true})},
      {"png ico", raster_codec::decode_ico, testing::ico_bytes({{20, 20, 32, testing::png_bytes(rgba)}})},
      {"bitmap ico", raster_codec::decode_ico, testing::ico_bytes({{20, 20, 24, testing::icon_bitmap(rgb)}})},
  };
  struct Limit {
    std::string_view what;
    raster_codec::DecodeLimits limits;
    // Whether decoding must succeed under these limits.
    bool decodes;
  };
  // The limits are inclusive: an image of exactly 20 × 20 passes. The last row allows 1199 bytes,
  // one less than the 1200 that even three-channel pixels need, so it refuses the four-channel
  // images as well.
  const Limit limits[] = {
      {"exact size", {20, 20, kDecoderAllocationLimit}, true},
      {"one column short", {19, 20, kDecoderAllocationLimit}, false},
      {"one row short", {20, 19, kDecoderAllocationLimit}, false},
      {"less memory than the pixels", {20, 20, 20 * 20 * 3 - 1}, false},
  };
  for (const auto& c : cases)
    for (const auto& limit : limits) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << limit.what);
      // A decoder moves the stream's position, so each combination of file and limit opens its
      // own.
      const auto stream = raster_codec::open_memory(c.bytes);
      ASSERT_TRUE(stream);
      const auto image = c.decode(stream.get(), limit.limits);
      EXPECT_EQ(image.has_value(), limit.decodes) << (image ? "" : image.error().message());
      if (!image) {
        // A refusal must be reported as an image error, not as some other kind of failure.
        EXPECT_EQ(image.error().kind(), ErrorKind::ImageError);
      }
    }
}

// Each probe gives the size from the first bytes of the file alone.
TEST(RasterDecoders, ProbeOnlyTheHeader) {
  // The sides differ, so a probe that swaps width and height fails.
  const Image rgba = pattern(21, 13, PixelLayout::Rgba8);
  const Image rgb = gradient(21, 13, PixelLayout::Rgb8);
  const Bytes jpeg = testing::jpeg_bytes(rgb);
  // The TurboJPEG header reader needs every segment up to the start of the scan and its header
  // (14 bytes for three components).
  const std::size_t scan =
      static_cast<std::size_t>(std::ranges::search(jpeg, Bytes{0xFF, 0xDA}).begin() - jpeg.begin());
  using Probe = std::expected<raster_codec::Dimensions, ZevodonError> (*)(std::FILE*);
  struct Case {
    std::string_view name;
    Probe probe;
    Bytes bytes;
    std::size_t header;  // bytes the probe needs
  };
  // The sums follow the formats' parts. PNG: 8 bytes of signature and 25 of IHDR chunk. GIF: 13
  // bytes up to the screen descriptor's end and 16 palette colours of 3 bytes. WebP: the RIFF
  // header, a chunk header and 5 bytes of lossless header. BMP: the file and info headers. ICO:
  // the directory header, one entry and 40 bytes of the image, which is a whole info header or
  // more than the 33 bytes a PNG needs.
  const Case cases[] = {
      {"png", raster_codec::probe_png, testing::png_bytes(rgba), 8 + 25},
      {"jpeg", raster_codec::probe_jpeg, jpeg, scan + 14},
      {"gif", raster_codec::probe_gif,
       testing::gif_bytes(21, 13, gif_palette(), {{0, 0, 21, 13, std::vector<std::uint8_t>(273, 1)}}), 13 + 16 * 3},
      {"webp", raster_codec::probe_webp, testing::webp_bytes(rgba), 12 + 8 + 5},
      {"bmp", raster_codec::probe_bmp, testing::bmp_bytes(rgb), 14 + 40},
      {"ico", raster_codec::probe_ico, testing::ico_bytes({{21, 13, 24, testing::icon_bitmap(rgb)}}), 6 + 16 + 40},
      {"png ico", raster_codec::probe_ico, testing::ico_bytes({{21, 13, 32, testing::png_bytes(rgba)}}), 6 + 16 + 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure that the cut below really removes something; otherwise the probe would see a
    // complete file and the test would prove nothing.
    ASSERT_LT(c.header, c.bytes.size());
    const Bytes head(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.header));
    const auto stream = raster_codec::open_memory(head);
    const auto size = c.probe(stream.get());
    ASSERT_TRUE(size) << size.error().message();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*size, (raster_codec::Dimensions{21, 13}));
  }
}

// Metadata segments may put the frame header far into the file; the probe reads on until it is found.
TEST(JpegInput, FindsTheFrameHeaderBehindLargeMetadata) {
  const Image rgb = gradient(24, 20, PixelLayout::Rgb8);
  Bytes bytes = testing::jpeg_bytes(rgb);
  Bytes comments;
  for (int i = 0; i < 5; ++i) {  // 5 × 64 KiB of comment segments after the start-of-image marker
    // FF FE marks a comment and FF FF is its length, 65535. The length counts its own two bytes,
    // so 65533 bytes of text follow. A wrong count would make a reader look for the next marker in
    // the middle of the text.
    comments.insert(comments.end(), {0xFF, 0xFE, 0xFF, 0xFF});
    comments.insert(comments.end(), 65533, static_cast<std::uint8_t>('a' + i));
  }
  // Offset 2 is just behind the two-byte start-of-image marker, which has to stay first.
  bytes.insert(bytes.begin() + 2, comments.begin(), comments.end());
  const auto stream = raster_codec::open_memory(bytes);
  const auto size = raster_codec::probe_jpeg(stream.get());
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, (raster_codec::Dimensions{24, 20}));
  expect_decodes({{"commented.jpg", bytes, rgb, 4}});
}

// Cut and corrupted files, probed and decoded the way load_image does it: any outcome but a crash
// or an image larger than its probe is acceptable. Most useful under the sanitizers.
TEST(RasterDecoders, SurviveDamagedFiles) {
  using Probe = std::expected<raster_codec::Dimensions, ZevodonError> (*)(std::FILE*);
  using Decode = std::expected<Image, ZevodonError> (*)(std::FILE*, const raster_codec::DecodeLimits&);
  const Image rgba = pattern(20, 20, PixelLayout::Rgba8);
  const Image rgb = gradient(20, 20, PixelLayout::Rgb8);
  // 5-6-5 masks after the info header; a 4-bit palette of 3-byte entries after an OS/2 1.x header.
  Bytes masks;
  for (const std::uint32_t mask : {0xF800, 0x7E0, 0x1F}) testing::put_le(masks, mask, 4);
  std::vector<std::uint32_t> values(20 * 20);
  // Scatters the pixel values by multiplying and keeping the upper bits: i = 1 gives 40503.
  // Results may be wider than 16 bits, and bmp_rows then stores their low 16.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u >> 16);
  const Bytes bit_fields_bmp = testing::bmp_file({.width = 20, .height = 20, .bits = 16, .compression = 3}, masks,
                                                 testing::bmp_rows(20, 16, values));
  std::vector<std::array<std::uint8_t, 3>> palette(16);
  for (std::uint8_t i = 0; i < 16; ++i)
    palette[i] = {static_cast<std::uint8_t>(i * 16), 40, static_cast<std::uint8_t>(255 - i)};
  // The 4-bit fixtures below reuse these values. They must be under 16, because bmp_rows does not
  // mask them and larger ones would spill into the neighbouring pixel. This has to come after the
  // 16-bit file is built from the full values.
  for (auto& value : values) value %= 16;
  // The header's height is twice the 20 rows, as an icon counts its mask rows too. The file
  // continues with the palette, the colour rows and 20 mask rows of 4 bytes, where 0x0F makes the
  // right half of each group of eight pixels transparent.
  Bytes palette_icon = testing::bmp_info_header({.width = 20, .height = 40, .bits = 4});
  for (const Bytes& piece : {testing::bmp_palette(palette), testing::bmp_rows(20, 4, values), Bytes(20 * 4, 0x0F)})
    palette_icon.insert(palette_icon.end(), piece.begin(), piece.end());
  const Bytes core_bmp = testing::bmp_file({.header_size = 12, .width = 20, .height = 20, .bits = 4},
                                           testing::bmp_palette(palette, 3), testing::bmp_rows(20, 4, values));
  struct Case {
    std::string_view name;
    Probe probe;
    Decode decode;
    Bytes bytes;
  };
  // The files are chosen to reach different paths within a format: run-length codes, bit fields
  // and the short core header for BMP, strips and tiles for TIFF, bitmap, palette and PNG entries
  // for ICO.
  const Case cases[] = {
      {"png", raster_codec::probe_png, raster_codec::decode_png, testing::png_bytes(rgba)},
      {"jpeg", raster_codec::probe_jpeg, raster_codec::decode_jpeg, testing::jpeg_bytes(rgb, TJFLAG_PROGRESSIVE)},
      {"gif", raster_codec::probe_gif, raster_codec::decode_gif,
       testing::gif_bytes(20, 20, gif_palette(), {{2, 3, 15, 12, std::vector<std::uint8_t>(180, 5), 1, true}})},
      {"webp", raster_codec::probe_webp, raster_codec::decode_webp, testing::webp_bytes(rgba)},
      {"animated webp", raster_codec::probe_webp, raster_codec::decode_webp,
       testing::animated_webp_bytes({rgba, testing::solid(20, 20, {1, 2, 3, 4})})},
      {"bmp", raster_codec::probe_bmp, raster_codec::decode_bmp, testing::bmp_bytes(rgba)},
      {"rle8 bmp", raster_codec::probe_bmp, raster_codec::decode_bmp, testing::rle_bmp_bytes(8)},
      {"rle4 bmp", raster_codec::probe_bmp, raster_codec::decode_bmp, testing::rle_bmp_bytes(4)},
      {"bit fields bmp", raster_codec::probe_bmp, raster_codec::decode_bmp, bit_fields_bmp},
      {"core bmp", raster_codec::probe_bmp, raster_codec::decode_bmp, core_bmp},
      {"tiff", raster_codec::probe_tiff, raster_codec::decode_tiff,
       testing::tiff_bytes(rgba, {.compression = COMPRESSION_LZW})},
      {"tiled tiff", raster_codec::probe_tiff, raster_codec::decode_tiff, testing::tiff_bytes(rgb, {.tiled = true})},
      {"bitmap ico", raster_codec::probe_ico, raster_codec::decode_ico,
       testing::ico_bytes(
           {{20, 20, 24, testing::icon_bitmap(rgb, {3, 4, 5})}, {16, 16, 32, testing::icon_bitmap(rgba)}})},
      {"png ico", raster_codec::probe_ico, raster_codec::decode_ico,
       testing::ico_bytes({{20, 20, 32, testing::png_bytes(rgb)}})},
      {"palette bitmap ico", raster_codec::probe_ico, raster_codec::decode_ico,
       testing::ico_bytes({{20, 20, 4, palette_icon}})},
  };
  // A fixed, nonzero seed repeats the same damage on every run, so a failure can be reproduced; a
  // state of 0 would stay 0 for ever. The state carries over from case to case, so adding or
  // changing a case alters the damage done to those after it.
  std::uint32_t random = 2463534242u;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> damaged;
    // Cuts the file at evenly spaced lengths from 0 up, at most 64 of them. A file of 1000 bytes
    // is cut every 16 bytes, which gives 63 pieces; one shorter than 64 bytes is cut at every
    // length.
    for (std::size_t length = 0; length < c.bytes.size(); length += 1 + c.bytes.size() / 64)
      damaged.emplace_back(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = c.bytes;
      // Mostly near the start, where the headers and tables are.
      const std::size_t span = round % 2 ? bytes.size() : std::min<std::size_t>(bytes.size(), 96);
      // Overwrites one to four bytes. Positions may repeat and a new byte may equal the old one,
      // so a round can leave the file unchanged.
      for (int flips = 1 + static_cast<int>(next() % 4); flips > 0; --flips)
        bytes[next() % span] = static_cast<std::uint8_t>(next());
      damaged.push_back(std::move(bytes));
    }
    for (const Bytes& bytes : damaged) {
      const auto probe_stream = raster_codec::open_memory(bytes);
      if (!probe_stream) continue;  // empty
      const auto size = c.probe(probe_stream.get());
      // A refusal by the probe is a valid outcome. Sizes over the raster limits are skipped too,
      // so the decoder is never asked for an image that large.
      if (!size || exceeds_raster_limits(size->width, size->height)) continue;
      const auto stream = raster_codec::open_memory(bytes);
      // The probed size becomes the decoder's limit. When damage makes the two disagree, for
      // instance in a file with several size fields, the decoder must refuse or return something
      // no larger.
      const auto image = c.decode(stream.get(), {size->width, size->height, kDecoderAllocationLimit});
      if (image) {
        EXPECT_LE(image->width(), size->width);
        EXPECT_LE(image->height(), size->height);
      }
    }
  }
}

}  // namespace
}  // namespace tessel::core
