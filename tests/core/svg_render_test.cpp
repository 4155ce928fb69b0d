/*
 * Draws small SVG documents through the renderer child and checks the image that comes back: its
 * size, its straight-alpha colours and which pictures appear in it. `render` hands back the image
 * or the error, for tests that expect a refusal or compare results; `rendered` is for documents
 * that must draw. Two tests also work in this process, one converting hand-made premultiplied
 * pixels and one parsing a document to look at its cleaned text.
 */
#include <gtest/gtest.h>

#include <string>

#include "encode/png.h"
#include "pixel_testing.h"
#include "pixels/image_processor.h"
#include "support/scratch_folder.h"
#include "svg/child_input.h"
#include "svg/child_tree.h"
#include "svg/parent_rasteriser.h"
#include "svg_testing.h"

namespace tessel::core {
namespace {

using testing::image;
using testing::kPngProbe;
using testing::pixel_at;
using testing::Rgba;
using testing::svg;

// Drawn by the renderer child, as a run draws its source.
std::expected<Image, ZevodonError> render(std::string_view text, std::uint32_t short_side) {
  auto drawing = svg_rasteriser::render(text, {.short_side = short_side, .byte_limit = 52'428'800});
  if (!drawing) return std::unexpected(drawing.error());
  return std::move(drawing->image);
}

// ADD_FAILURE marks the test failed without stopping it, so the caller goes on with an empty
// image.
Image rendered(std::string_view text, std::uint32_t short_side) {
  auto image = render(text, short_side);
  if (!image) ADD_FAILURE() << image.error().display();
  return image ? std::move(*image) : Image();
}

TEST(SvgRender, ShortSideReachesTheTargetWithinTheCaps) {
  struct Case {
    std::string text;
    std::uint32_t short_side;
    std::uint32_t width;
    std::uint32_t height;
  };
  // The short side is scaled to the target unless a cap is met first. 1000 × 10 at 1024 would be
  // 102400 wide, so the width stops at 8192 and the height becomes 81.92, rounded to 82. For 0.001
  // × 1000 the width would round to 0 and is held at 1. 10000 × 9000 is bound by its area instead:
  // 5963 × 5367 is about 32 million pixels, well under 8192 a side.
  const Case cases[] = {
      {svg("", "100", "100"), 1024, 1024, 1024},
      {svg("", "1000", "10"), 1024, 8192, 82},
      {svg("", "300", "150"), 1024, 2048, 1024},
      {svg("", "48", "48"), 512, 512, 512},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 40"/>)", 512, 512, 683},
      {svg("", "0.5in", "1in"), 512, 512, 1024},
      {svg("", "0.001", "1000"), 512, 1, 8192},
      {svg("", "10000", "9000"), 8192, 5963, 5367},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Image image = rendered(c.text, c.short_side);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_EQ(image.layout(), PixelLayout::Rgba8);
  }
}

TEST(SvgRender, DocumentsWithoutDimensionsAreRefused) {
  // Without width, height or viewBox there is nothing to scale from, and a zero on either side
  // counts the same.
  for (const std::string& text :
       {std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"), svg("", "0", "10"), svg("", "10", "0")}) {
    SCOPED_TRACE(text);
    const auto refused = render(text, 512);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), ZevodonError::invalid_input("SVG declares no usable dimensions").debug());
  }
}

TEST(SvgRender, XAndYAreScaledSeparately) {
  // 1000 x 10 becomes 8192 x 82: x by 8.192, y by 8.2. The top half ends at row 41 exactly, where a
  // single scale of 8.192 would leave row 40 partly covered.
  const Image image = rendered(svg(R"(<rect width="1000" height="5" fill="#00ff00"/>)", "1000", "10"), 1024);
  // Stops here on a wrong height, because the rows sampled below mean something only at 82.
  ASSERT_EQ(image.height(), 82u);
  EXPECT_EQ(pixel_at(image, 8191, 40), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel_at(image, 8191, 41), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(image, 0, 0), (Rgba{0, 255, 0, 255}));
}

TEST(SvgRender, PremultipliedPixelsBecomeStraight) {
  struct Case {
    std::uint32_t premultiplied;  // alpha, red, green, blue from the top byte down
    Rgba straight;
  };
  // Each channel becomes channel × 255 / alpha, rounded: 0x80400000 has red 64 at alpha 128, which
  // is 127.5 and gives 128. A channel larger than its alpha, as in 0x10FF0000, is capped at 255,
  // and alpha 0 gives all zeros whatever the colour bits hold.
  const Case cases[] = {
      {0x80400000, {128, 0, 0, 128}}, {0xFF123456, {0x12, 0x34, 0x56, 255}}, {0x00000000, {0, 0, 0, 0}},
      {0x00FF8040, {0, 0, 0, 0}},     {0x01010101, {255, 255, 255, 1}},      {0x40402010, {255, 128, 64, 64}},
      {0x10FF0000, {255, 0, 0, 16}},  {0x7F3F1F00, {126, 62, 0, 127}},
  };
  // One row with a pixel for each case, so pixel x of the output belongs to case x.
  PremultipliedCanvas canvas{static_cast<std::uint32_t>(std::size(cases)), 1, {}};
  for (const auto& c : cases) canvas.pixels.push_back(c.premultiplied);
  const auto bytes = to_straight_rgba(canvas);
  ASSERT_EQ(bytes.size(), std::size(cases) * 4);
  for (std::size_t x = 0; x < std::size(cases); ++x) {
    SCOPED_TRACE(fmt::format("{:08X}", cases[x].premultiplied));
    EXPECT_EQ((Rgba{bytes[x * 4], bytes[x * 4 + 1], bytes[x * 4 + 2], bytes[x * 4 + 3]}), cases[x].straight);
  }
}

TEST(SvgRender, SemiTransparentPaintComesOutStraight) {
  const Image image = rendered(svg(R"(<rect width="10" height="10" fill="#800000" fill-opacity="0.5"/>)"), 16);
  // Half of 255 rounds to alpha 128. Red is back at its full 0x80; a premultiplied value would
  // show about 64.
  EXPECT_EQ(pixel_at(image, 8, 8), (Rgba{128, 0, 0, 128}));
}

TEST(SvgRender, ImagesOutsideTheDocumentRenderAsIfAbsent) {
  test_support::ScratchFolder folder;
  const auto red = png::encode(testing::solid(10, 10, {255, 0, 0, 255}));
  ASSERT_TRUE(red);
  // The file really exists, so a renderer that opened paths would paint red over the blue.
  const std::string file = folder.write("red.png", *red).string();
  const auto document = [](std::string_view picture) {
    return svg(R"(<rect width="10" height="10" fill="#0000ff"/>)" + std::string(picture));
  };
  // The blue rectangle alone is the baseline that each outside reference must reproduce.
  const Image absent = rendered(document(""), 16);
  ASSERT_EQ(pixel_at(absent, 8, 8), (Rgba{0, 0, 255, 255}));
  const Image embedded = rendered(document(image(data_url::encode("image/png", *red))), 16);
  ASSERT_EQ(pixel_at(embedded, 8, 8), (Rgba{255, 0, 0, 255}))
      << "embedded images must draw for this test to mean anything";

  for (const std::string& href :
       {file, "file://" + file, std::string("red.png"), std::string("http://127.0.0.1:9/red.png"),
        std::string("https://example.com/red.png")}) {
    SCOPED_TRACE(href);
    for (const char* attribute : {"href", "xlink:href"}) {
      const std::string text = document(image(href, attribute));
      // A picture that failed to load would leave the same pixels as a dropped one, so the parsed
      // text is searched as well to show the reference is gone before drawing.
      const auto tree = svg_input::parse(text, 52'428'800, kPngProbe);
      ASSERT_TRUE(tree);
      EXPECT_EQ(tree->text().find(href), std::string::npos) << tree->text();
      const auto drawn = render(text, 16);
      ASSERT_TRUE(drawn);
      EXPECT_TRUE(*drawn == absent) << "the reference was drawn";
    }
  }
}

TEST(SvgRender, EmbeddedDocumentsAreDrawnAtEveryLevel) {
  // The same nesting is built with plain and with gzip payloads, and both must give opaque red.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "gzip payloads" : "plain payloads");
    const Image image = rendered(testing::nested_documents(8, compressed), 16);
    EXPECT_EQ(pixel_at(image, 8, 8), (Rgba{255, 0, 0, 255}));
  }
}

TEST(SvgRender, RasterDataUrlsSentAsTextAreDrawn) {
  const auto green = png::encode(testing::solid(4, 4, {0, 255, 0, 255}));
  ASSERT_TRUE(green);
  // The PNG is labelled text/plain on purpose: green shows that the declared type does not keep a
  // picture from being drawn.
  const Image drawn = rendered(svg(image(data_url::encode("text/plain", *green))), 16);
  EXPECT_EQ(pixel_at(drawn, 8, 8), (Rgba{0, 255, 0, 255}));
}

}  // namespace
}  // namespace tessel::core
