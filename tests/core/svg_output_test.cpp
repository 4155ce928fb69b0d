/*
 * Checks the SVG text that `document` writes around a drawing's markup, and how `shortest` prints
 * a float. `made` feeds in one fixed 48 × 24 markup, so the cases differ only in their config.
 * Padding, alignment and brightness are checked by searching the output for a fragment, while one
 * test compares the output whole and so also pins element order.
 */
#include "encode/svg_output.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tessel::core::svg_output {
namespace {

// The served markup of a 48 × 24 drawing.
constexpr std::string_view kMarkup =
    R"svg(<defs><linearGradient id="artwork-g"/></defs><rect id="artwork-box" width="48" height="24" )svg"
    R"svg(fill="url(#artwork-g)"/><use href="#artwork-box"/>)svg";

std::string made(const ZevodonConfig& config) { return document(config, kMarkup, 48, 24); }

TEST(SvgOutput, ShortestNumbers) {
  struct Case {
    float value;
    std::string_view want;
  };
  // Floats near 15 lie about 0.00000095 apart, so 15.000001f is the next one above 15 and needs
  // all its digits to be told from it. The last two cases must come out without an exponent.
  const Case cases[] = {{10.0f, "10"},      {1.5f, "1.5"},        {0.1f, "0.1"}, {15.000001f, "15.000001"},
                        {1e7f, "10000000"}, {0.00001f, "0.00001"}};
  for (const auto& c : cases) EXPECT_EQ(shortest(c.value), c.want);
}

TEST(SvgOutput, PaddingPlacesTheArtwork) {
  struct Case {
    float padding;
    std::string_view want;
  };
  // 0.15f lies slightly above 0.15, and 100 times it rounds to the float 15.000001. 100 less twice
  // that rounds to exactly 70, because floats near 70 lie further apart.
  const Case cases[] = {{0.10f, R"svg(<svg x="10" y="10" width="80" height="80")svg"},
                        {0.15f, R"svg(<svg x="15.000001" y="15.000001" width="70" height="70")svg"},
                        {0.0f, R"svg(<svg x="0" y="0" width="100" height="100")svg"}};
  for (const auto& c : cases) {
    ZevodonConfig config;
    config.padding = c.padding;
    const std::string svg = made(config);
    EXPECT_NE(svg.find(c.want), std::string::npos) << svg;
    // The inner viewBox keeps the drawing's own size at each padding; only the box it is fitted
    // into moves and shrinks.
    EXPECT_NE(svg.find(R"svg(viewBox="0 0 48 24")svg"), std::string::npos);
  }
}

TEST(SvgOutput, AlignmentFollowsModeAndAnchor) {
  struct Case {
    ProcessingMode mode;
    CropPosition anchor;
    std::string_view want;
  };
  // Fit gets a corner anchor and Stretch an edge one to show that neither mode uses it. Crop and
  // Auto do, as the anchor picks the part that survives the cut.
  const Case cases[] = {{ProcessingMode::Fit, CropPosition::TopLeft, "xMidYMid meet"},
                        {ProcessingMode::Crop, CropPosition::TopLeft, "xMinYMin slice"},
                        {ProcessingMode::Auto, CropPosition::BottomRight, "xMaxYMax slice"},
                        {ProcessingMode::Stretch, CropPosition::Top, "none"}};
  for (const auto& c : cases) {
    ZevodonConfig config;
    config.mode = c.mode;
    config.crop_position = c.anchor;
    EXPECT_NE(made(config).find(fmt::format("preserveAspectRatio=\"{}\"", c.want)), std::string::npos);
  }
}

// The background rect sits outside the filtered group, so a dark scheme dims the artwork and
// leaves the background as it is.
TEST(SvgOutput, WholeDocumentWithFilterBackgroundAndPrefixedIds) {
  ZevodonConfig config;
  config.svg_dark_brightness = 0.5f;
  config.background = RgbColour{0xff, 0xa5, 0x00};
  EXPECT_EQ(
      made(config),
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 100" )svg"
      R"svg(width="100" height="100"><defs><filter id="tessel-dark" color-interpolation-filters="sRGB">)svg"
      R"svg(<feComponentTransfer><feFuncR type="linear" slope="0.5"/><feFuncG type="linear" slope="0.5"/>)svg"
      R"svg(<feFuncB type="linear" slope="0.5"/></feComponentTransfer></filter></defs><style>@media )svg"
      R"svg((prefers-color-scheme: dark) { .tessel-artwork { filter: url(#tessel-dark); } }</style>)svg"
      R"svg(<rect width="100" height="100" fill="#ffa500"/><g class="tessel-artwork"><svg x="0" y="0" )svg"
      R"svg(width="100" height="100" viewBox="0 0 48 24" preserveAspectRatio="xMidYMid slice" )svg"
      R"svg(overflow="hidden"><defs><linearGradient id="artwork-g"/></defs><rect id="artwork-box" width="48" )svg"
      R"svg(height="24" fill="url(#artwork-g)"/><use href="#artwork-box"/></svg></g></svg>)svg"
      "\n");
}

TEST(SvgOutput, BrightnessTwoPrintsWhole) {
  ZevodonConfig config;
  config.svg_dark_brightness = 2.0f;
  // The closing quote is part of the search, so "2.0" would not match.
  EXPECT_NE(made(config).find(R"svg(slope="2")svg"), std::string::npos);
}

}  // namespace
}  // namespace tessel::core::svg_output
