/*
 * Tests how a raster file is named, measured and loaded: raster_format on bare path strings,
 * exceeds_raster_limits on bare numbers, and load_image on files written to a scratch folder. A
 * file that load_image refuses can fail at several stages, namely existence, file size, dimension
 * probe, raster limits, decoding and minimum side, and the tests tell the stages apart by error
 * text. Small builders write headers with no image data behind them, so a huge size can be claimed
 * in a few bytes, and a refusal by the limits can be told from a refusal by the decoder.
 */
#include "input/raster_input.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "pixel_testing.h"
#include "pixels/image_processor.h"
#include "raster_fixtures.h"

namespace tessel::core {
namespace {

using test_support::ScratchFolder;
using testing::Bytes;
using testing::put_be;
using testing::put_le;

// Compared as a whole string below, so a change to the wording in load_image has to be made here
// too.
constexpr std::string_view kOverLimits = "Raster input exceeds 32 million pixels or 32768 pixels per side";

// A named function because EXPECT_PRED2 takes a two-argument predicate and prints both arguments
// when it fails, which a bare EXPECT_TRUE would not.
bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

TEST(RasterFormat, ComesFromTheExtensionAloneIgnoringAsciiCase) {
  struct Case {
    std::string_view path;
    std::optional<RasterFormat> want;
  };
  // Only the last extension counts: "logo.svg.png" is a PNG, while "logo.png.txt" is nothing. The
  // near misses "pn", "pngg" and "jpe" rule out matching by prefix.
  const Case cases[] = {
      {"logo.png", RasterFormat::Png},
      {"logo.PNG", RasterFormat::Png},
      {"a/b/logo.PnG", RasterFormat::Png},
      {"photo.jpg", RasterFormat::Jpeg},
      {"photo.JPEG", RasterFormat::Jpeg},
      {"anim.gif", RasterFormat::Gif},
      {"anim.WebP", RasterFormat::WebP},
      {"old.bmp", RasterFormat::Bmp},
      {"scan.tif", RasterFormat::Tiff},
      {"scan.TIFF", RasterFormat::Tiff},
      {"fav.ico", RasterFormat::Ico},
      {"logo.svg.png", RasterFormat::Png},
      {"logo", std::nullopt},
      {".png", std::nullopt},  // a hidden file without an extension
      {"logo.", std::nullopt},
      {"logo.png.txt", std::nullopt},
      {"logo.svg", std::nullopt},
      {"logo.tga", std::nullopt},
      {"logo.pn", std::nullopt},
      {"logo.pngg", std::nullopt},
      {"logo.jpe", std::nullopt},
      {"logo.png/", std::nullopt},
      {"logo.p\xC5\x8Eg", std::nullopt},  // not ASCII: no case folding beyond A-Z
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(raster_format(std::string(c.path)), c.want);
  }
}

TEST(RasterLimits, RefuseOverThirtyTwoMillionPixelsOrOverThirtyTwoThousandSevenHundredSixtyEightPerSide) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool refused;
  };
  // Both limits are inclusive, and some rows isolate one of them. 32768 x 977 is 32,014,336 pixels
  // with both sides allowed, so the pixel count refuses it; 4,000,000 x 8 is exactly 32,000,000
  // pixels, so only the side refuses it.
  const Case cases[] = {
      {5656, 5656, false},  // 31,990,336 pixels
      {5657, 5657, true},   // 32,001,649 pixels
      {32768, 976, false},  // 31,981,568 pixels
      {976, 32768, false},
      {32768, 977, true},
      {32769, 1, true},
      {1, 32769, true},
      {0, 0, false},
      {16, 16, false},
      {4'000'000, 8, true},
      {0xFFFFFFFF, 0xFFFFFFFF, true},  // the product is computed in 64 bits
      {0x10000, 0x10000, true},        // 2^32 pixels, which wraps to 0 in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(exceeds_raster_limits(c.width, c.height), c.refused);
  }
}

// Headers with nothing after them, claiming any size the format can express.
Bytes jpeg_header_only(std::uint32_t width, std::uint32_t height) {
  // Start of image, then a baseline frame header. Its length of 11 counts the two length bytes
  // themselves: 2 + 1 for the precision + 2 + 2 for the sides + 1 for the component count + 3 for
  // the one component. JPEG stores height before width, each in 16 bits, so 32769 still fits.
  Bytes out{0xFF, 0xD8, 0xFF, 0xC0};
  put_be(out, 11, 2);
  out.push_back(8);
  put_be(out, height, 2);
  put_be(out, width, 2);
  out.insert(out.end(), {1, 1, 0x11, 0});
  // The scan header, again counting its own length: 2 + 1 + 2 + 3 = 8. No scan data follows it.
  out.insert(out.end(), {0xFF, 0xDA});
  put_be(out, 8, 2);
  out.insert(out.end(), {1, 1, 0x00, 0, 63, 0});
  return out;
}

Bytes gif_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  // The logical screen size, 16 bits a side. The three zeros after it declare no global colour
  // table, and the ';' trailer ends the file without a single frame.
  put_le(out, width, 2);
  put_le(out, height, 2);
  out.insert(out.end(), {0, 0, 0, ';'});
  return out;
}

Bytes webp_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out{'R', 'I', 'F', 'F'};
  // The RIFF size covers what follows it: 4 bytes of "WEBP", 8 of chunk header and 10 of VP8X
  // payload, 22 in all.
  put_le(out, 4 + 8 + 10, 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
  put_le(out, 10, 4);
  put_le(out, 0, 4);
  // VP8X stores each side less one in 24 bits, so 5657 is written as 5656 and a side of 0 cannot
  // be expressed.
  put_le(out, width - 1, 3);
  put_le(out, height - 1, 3);
  return out;
}

Bytes bmp_header_only(std::uint32_t width, std::uint32_t height) {
  // BMP sides are signed, and a negative height means rows stored top down, so this builder suits
  // sides up to 2^31 - 1.
  return testing::bmp_file(testing::bmp_info_header({.width = static_cast<std::int32_t>(width),
                                                     .height = static_cast<std::int32_t>(height)}),
                           {});
}

// An uncompressed 8-bit grey TIFF with its directory before the pixels, in one strip that claims
// width × height bytes whether or not `pixels` holds them.
Bytes grey_tiff(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  // "II" marks little-endian order, which is why everything after it goes through put_le. The next
  // field puts the directory at offset 8, straight after this header.
  Bytes out{'I', 'I', 42, 0};
  put_le(out, 8, 4);
  constexpr std::uint32_t kFields = 9;
  // Header, entry count, nine 12-byte entries and the next-directory offset: 8 + 2 + 108 + 4 =
  // 122. Adding a field means raising kFields, or the strip offset points at the wrong byte.
  const std::uint32_t pixels_at = 8 + 2 + kFields * 12 + 4;
  // TIFF wants entries in ascending tag order. The strip byte count is a 32-bit product, enough
  // for 5657 x 5657 but wrapping from 2^32 pixels on.
  const std::array<std::array<std::uint32_t, 3>, kFields> fields = {{
      // tag, type (3 short, 4 long), value
      {256, 4, width},
      {257, 4, height},
      {258, 3, 8},
      {259, 3, 1},
      {262, 3, 1},
      {273, 4, pixels_at},
      {277, 3, 1},
      {278, 4, height},
      {279, 4, width * height},
  }};
  put_le(out, kFields, 2);
  for (const auto& [tag, type, value] : fields) {
    put_le(out, tag, 2);
    put_le(out, type, 2);
    // One value per entry. A short is written as four bytes too, which works because in
    // little-endian order its two bytes come first, where a reader looks for them.
    put_le(out, 1, 4);
    put_le(out, value, 4);
  }
  // A zero offset marks this as the last directory.
  put_le(out, 0, 4);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes tiff_header_only(std::uint32_t width, std::uint32_t height) { return grey_tiff(width, height, {}); }

Bytes ico_header_only(std::uint32_t width, std::uint32_t height) {
  // The one-byte sides in an icon's directory cannot hold these sizes, so they stay 0 and the
  // claimed size stands in the header of the embedded PNG.
  return testing::ico_bytes({{0, 0, 32, testing::png_header_only(width, height)}});
}

// Pairs an extension, without its dot, with the builder of a matching header. The extension
// matters because load_image picks the format by name.
struct HeaderFormat {
  std::string_view extension;
  std::function<Bytes(std::uint32_t, std::uint32_t)> header;
};

// Shared by the two header tests below, so a format added here is tested both over and within the
// limits.
std::vector<HeaderFormat> header_formats() {
  return {{"png", testing::png_header_only}, {"jpg", jpeg_header_only}, {"gif", gif_header_only},
          {"webp", webp_header_only},        {"bmp", bmp_header_only},  {"tiff", tiff_header_only},
          {"ico", ico_header_only}};
}

TEST(LoadImage, RefusesHeadersOverTheLimitsBeforeDecoding) {
  const ScratchFolder scratch;
  const ImageProcessor settings;
  for (const auto& format : header_formats())
    for (const auto& [width, height] : {std::pair{5657u, 5657u}, std::pair{32769u, 1u}, std::pair{1u, 32769u}}) {
      SCOPED_TRACE(::testing::Message() << format.extension << " " << width << "x" << height);
      const auto path = scratch.write("big." + std::string(format.extension), format.header(width, height));
      const auto image = load_image(path, settings);
      // ASSERT ends the test if the image loads, so the error is read only when there is one.
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(image.error().message(), kOverLimits);
    }
}

// Headers within the limits get past the limit check and fail only when the missing body is decoded.
TEST(LoadImage, HeadersWithinTheLimitsReachTheDecoder) {
  const ScratchFolder scratch;
  const ImageProcessor settings;
  for (const auto& format : header_formats()) {
    SCOPED_TRACE(format.extension);
    const auto path = scratch.write("header." + std::string(format.extension), format.header(640, 480));
    const auto image = load_image(path, settings);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
    // Only the prefix is compared, since the reason after it comes from a different decoder for
    // each format.
    EXPECT_PRED2(starts_with, image.error().message(), "Cannot load image from " + path.string() + ": ");
  }
}

TEST(LoadImage, ReportsAMissingFile) {
  const ScratchFolder scratch;
  const auto path = scratch.path() / "missing.png";
  const auto image = load_image(path, ImageProcessor{});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(image.error().message(), "File does not exist: " + path.string());
}

TEST(LoadImage, AcceptsExactlyTheMaximumFileSize) {
  const ScratchFolder scratch;
  const ImageProcessor settings;
  // 52,428,800 is 50 x 1024 x 1024. Both sizes are refused, so the message has to show which check
  // did it.
  for (const std::uintmax_t size : {52'428'800u, 52'428'801u}) {
    SCOPED_TRACE(size);
    // Sparse: zeros without disk space. Not a PNG, so a passing size fails at the probe instead.
    const auto path = scratch.write("large.png", Bytes{});
    std::filesystem::resize_file(path, size);
    const auto image = load_image(path, settings);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
    if (size == 52'428'800u)
      EXPECT_PRED2(starts_with, image.error().message(), "Cannot read image dimensions: ");
    else
      EXPECT_EQ(image.error().message(), "File size too large: 52428801 bytes (maximum: 52428800 bytes)");
  }
}

TEST(LoadImage, ReadsTheConfiguredLimitsFromItsSettings) {
  const ScratchFolder scratch;
  const Bytes png = testing::png_bytes(testing::gradient(10, 12, PixelLayout::Rgb8));
  const auto path = scratch.write("small.png", png);
  ImageProcessor settings;
  // Both settings sit exactly on their limit: the shorter side is 10 and the file is as long as
  // allowed. Loading shows that both limits are inclusive.
  settings.min_size = 10;
  settings.max_file_size = png.size();
  EXPECT_TRUE(load_image(path, settings));
  settings.max_file_size = png.size() - 1;
  EXPECT_EQ(load_image(path, settings).error().message(),
            fmt::format("File size too large: {} bytes (maximum: {} bytes)", png.size(), png.size() - 1));
  // The size limit is put back first, so that the minimum side is the only rule broken. The error
  // carries the minimum, then width and height.
  settings.max_file_size = png.size();
  settings.min_size = 11;
  EXPECT_EQ(load_image(path, settings).error(), ZevodonError::image_too_small({11, 10, 12}));
}

TEST(LoadImage, RefusesImagesBelowTheMinimumSide) {
  const ScratchFolder scratch;
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool loads;
  };
  // Each side is tested on its own: 400 x 15 is refused although its width is ample.
  const Case cases[] = {{16, 16, true}, {15, 400, false}, {400, 15, false}, {15, 15, false}, {16, 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const auto path =
        scratch.write("side.png", testing::png_bytes(testing::gradient(c.width, c.height, PixelLayout::Rgb8)));
    const auto image = load_image(path, ImageProcessor{});
    if (c.loads) {
      ASSERT_TRUE(image) << image.error().display();
      EXPECT_EQ(image->width(), c.width);
      EXPECT_EQ(image->height(), c.height);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), ZevodonError::image_too_small({16, c.width, c.height}));
    }
  }
  const auto path = scratch.write("narrow.png", testing::png_bytes(testing::gradient(15, 400, PixelLayout::Rgb8)));
  EXPECT_EQ(load_image(path, ImageProcessor{}).error().display(), "Image too small: minimum size is 16x16, got 15x400");
  // A header declaring no pixels at all, which PNG forbids, passes the probe; the decoder refuses it.
  for (const auto& [width, height] : {std::pair{0u, 0u}, std::pair{0u, 64u}, std::pair{64u, 0u}}) {
    const auto empty =
        load_image(scratch.write("empty.png", testing::png_header_only(width, height)), ImageProcessor{});
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message().starts_with("Cannot load image from ")) << empty.error().message();
    EXPECT_TRUE(empty.error().message().ends_with(width == 0 ? "invalid image width" : "invalid image height"))
        << empty.error().message();
  }
}

TEST(LoadImage, UpperCaseExtensionsLoadAlike) {
  const ScratchFolder scratch;
  const Bytes png = testing::png_bytes(testing::pattern(20, 18, PixelLayout::Rgba8));
  const auto lower = load_image(scratch.write("logo.png", png), ImageProcessor{});
  const auto upper = load_image(scratch.write("logo.PNG", png), ImageProcessor{});
  ASSERT_TRUE(lower) << lower.error().display();
  ASSERT_TRUE(upper) << upper.error().display();
  // Compares the decoded images, not just that both loads succeeded.
  EXPECT_EQ(*lower, *upper);
}

// Whatever the bytes are, the name picks the decoder; a wrong or missing extension fails at the probe.
TEST(LoadImage, TakesTheFormatFromTheNameNotTheContent) {
  const ScratchFolder scratch;
  const Bytes png = testing::png_bytes(testing::gradient(20, 20, PixelLayout::Rgb8));
  const Bytes jpeg = testing::jpeg_bytes(testing::gradient(20, 20, PixelLayout::Rgb8));
  struct Case {
    std::string name;
    // A reference, so png and jpeg must outlive the table.
    const Bytes& bytes;
  };
  // Two kinds of mismatch: an extension of another supported format, whose reader meets foreign
  // bytes, and a name that gives no supported format at all.
  const Case cases[] = {{"logo.jpg", png}, {"logo.gif", png}, {"logo.webp", png}, {"logo.bmp", png},
                        {"logo.tif", png}, {"logo.ico", png}, {"logo.png", jpeg}, {"logo", png},
                        {"logo.tga", png}, {"logo.svg", png}, {".png", png},      {"logo.png.bak", png}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = load_image(scratch.write(c.name, c.bytes), ImageProcessor{});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
    EXPECT_PRED2(starts_with, image.error().message(), "Cannot read image dimensions: ");
  }
}

TEST(LoadImage, ProbeFailuresCarryTheReason) {
  const ScratchFolder scratch;
  const Bytes png = testing::png_bytes(testing::gradient(20, 20, PixelLayout::Rgb8));
  EXPECT_EQ(load_image(scratch.write("logo", png), ImageProcessor{}).error().message(),
            "Cannot read image dimensions: The file name has no extension that names an image format");
  EXPECT_EQ(load_image(scratch.write("logo.tga", png), ImageProcessor{}).error().message(),
            "Cannot read image dimensions: The file extension \"tga\" names no supported image format");
  // A directory exists and has a valid extension, so it gets as far as the probe and fails there.
  std::filesystem::create_directory(scratch.path() / "folder.png");
  const auto folder = load_image(scratch.path() / "folder.png", ImageProcessor{});
  ASSERT_FALSE(folder);
  EXPECT_PRED2(starts_with, folder.error().message(), "Cannot read image dimensions: ");
}

// Every format's fixture cut short after its header: the probe passes, the decode refuses.
TEST(LoadImage, RefusesABodyShorterThanItsHeaderSays) {
  const ScratchFolder scratch;
  const Image rgb = testing::gradient(40, 40, PixelLayout::Rgb8);
  const Image rgba = testing::gradient(40, 40, PixelLayout::Rgba8);
  std::vector<std::uint8_t> indices(40 * 40);
  // Values run from 0 to 250, inside the 256-entry palette, and repeat only after 251 pixels, over
  // six rows of 40.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::vector<GifColorType> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 9};
  struct Case {
    std::string name;
    Bytes bytes;
  };
  // Icons appear twice because an entry can hold either a bitmap or a whole PNG.
  const Case cases[] = {
      {"cut.png", testing::png_bytes(testing::pattern(40, 40, PixelLayout::Rgba8))},
      {"cut.jpg", testing::jpeg_bytes(rgb)},
      {"cut.gif", testing::gif_bytes(40, 40, palette, {{0, 0, 40, 40, indices}})},
      {"cut.webp", testing::webp_bytes(rgba)},
      {"cut.bmp", testing::bmp_bytes(rgb)},
      {"cut.tif", grey_tiff(40, 40, Bytes(40 * 40, 0x80))},  // libtiff writes its directory last
      {"cut.ico", testing::ico_bytes({{40, 40, 32, testing::icon_bitmap(rgba)}})},
      {"cut-png.ico", testing::ico_bytes({{40, 40, 32, testing::png_bytes(rgba)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole file must load first; otherwise the refusal below could come from a bad fixture
    // and not from the cut.
    ASSERT_TRUE(load_image(scratch.write(c.name, c.bytes), ImageProcessor{}));
    // Two thirds keeps the header and loses part of the body. The TIFF is 122 + 1600 = 1722 bytes
    // and is cut to 1148, leaving its directory whole and 1026 of 1600 pixel bytes.
    const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.bytes.size() * 2 / 3));
    const auto path = scratch.write(c.name, cut);
    const auto image = load_image(path, ImageProcessor{});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
    EXPECT_PRED2(starts_with, image.error().message(), "Cannot load image from " + path.string() + ": ");
  }
}

TEST(LoadImage, ShowsPathsWithIllFormedUtf8Replaced) {
  const ScratchFolder scratch;
  // 0xFF cannot occur in UTF-8, so the message shows U+FFFD, the bytes EF BF BD, in its place.
  const auto missing = scratch.path() / "bad\xFF.png";
  EXPECT_EQ(load_image(missing, ImageProcessor{}).error().message(),
            "File does not exist: " + (scratch.path() / "bad\xEF\xBF\xBD.png").string());
  const Bytes png = testing::png_bytes(testing::gradient(20, 20, PixelLayout::Rgb8));
  // 0xC3 opens a two-byte sequence but a dot follows, so it alone is replaced and the dot
  // survives. Sixty bytes keep the PNG signature and header chunk, 8 + 25 = 33, so the failure
  // comes from the decoder, whose message names the path.
  const auto cut = scratch.write("cut\xC3.png", Bytes(png.begin(), png.begin() + 60));
  EXPECT_PRED2(starts_with, load_image(cut, ImageProcessor{}).error().message(),
               "Cannot load image from " + (scratch.path() / "cut\xEF\xBF\xBD.png").string() + ": ");
}

}  // namespace
}  // namespace tessel::core
