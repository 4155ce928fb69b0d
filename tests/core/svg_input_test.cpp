/*
 * Feeds whole SVG documents to `svg_input::parse` and checks what loads, what is refused and with
 * which message. Most tests build a document from small helpers that wrap a raster or another SVG
 * as a data URL, then compare `outcome` with "loaded" or an expected error. They cover the limits
 * a document shares with everything embedded in it (pixels, depth, bytes, entity expansion), then
 * the rewriting of references, the intrinsic size and which error wins when two apply.
 */
#include "svg/child_input.h"

#include <gtest/gtest.h>

#include <string>

#include "encode/png.h"
#include "pixel_testing.h"
#include "pixels/image.h"
#include "svg_testing.h"

namespace tessel::core {
namespace {

using testing::bytes_of;
using testing::image;
using testing::kEmbeddedResources;
using testing::kPngProbe;
using testing::png_header;
using testing::svg;

// 50 x 1024 x 1024 bytes, well above the documents built here, so only tests that pass their own
// limit meet it.
constexpr std::uint64_t kLimit = 52'428'800;

// Fixes the raster probe for all tests, leaving the text and the byte limit to vary.
std::expected<SvgTree, ZevodonError> parse(std::string_view text, std::uint64_t limit = kLimit) {
  return svg_input::parse(text, limit, kPngProbe);
}

// "loaded" or the error's message.
std::string outcome(const std::expected<SvgTree, ZevodonError>& tree) {
  if (tree) return "loaded";
  EXPECT_EQ(tree.error().kind(), ErrorKind::InvalidInput);
  return tree.error().message();
}

// Only a header is built for the given size, so a case of 6000 x 6000 needs no pixel data.
std::string png_image(std::uint32_t width, std::uint32_t height, std::string_view mime = "image/png") {
  return image(data_url::encode(mime, png_header(width, height)));
}

std::string svg_url(std::string_view document) { return data_url::encode("image/svg+xml", bytes_of(document)); }

// The budget is 32,000,000 pixels, inclusive: 5656 x 5656 is 31,990,336 and fits, 5657 x 5657 is
// 32,001,649 and does not, and two of 4000 x 4000 use it up exactly. A side over 32,768 is refused
// however few pixels there are. An embedded document also pays for its own drawn size, and rasters
// inside it draw on the same sum: 16,000,000 + 16,000,000 + 100 is over.
TEST(SvgParse, EmbeddedRastersShareOnePixelBudget) {
  struct Case {
    std::string_view name;
    std::string body;
    bool fits;
  };
  const Case cases[] = {
      {"6000 x 6000", png_image(6000, 6000), false},
      {"5656 x 5656, just under 32 million", png_image(5656, 5656), true},
      {"5657 x 5657, just over", png_image(5657, 5657), false},
      {"32768 x 976", png_image(32768, 976), true},
      {"32769 x 1, a side too long", png_image(32769, 1), false},
      {"two of 16 million", png_image(4000, 4000) + png_image(4000, 4000), true},
      {"three of 16 million", png_image(4000, 4000) + png_image(4000, 4000) + png_image(4000, 4000), false},
      {"sent as text/plain", png_image(6000, 6000, "text/plain"), false},
      {"under a type the renderer never draws", png_image(6000, 6000, "application/octet-stream"), false},
      {"through xlink:href", image(data_url::encode("image/png", png_header(6000, 6000)), "xlink:href"), false},
      {"in feImage",
       R"(<filter id="f"><feImage href=")" + data_url::encode("image/png", png_header(6000, 6000)) + R"("/></filter>)",
       false},
      {"inside an embedded document", image(svg_url(svg(png_image(6000, 6000)))), false},
      {"spread over two levels", png_image(4000, 4000) + image(svg_url(svg(png_image(4000, 4000) + png_image(10, 10)))),
       false},
      {"an embedded document drawn at 6000 x 6000", image(svg_url(svg("", "6000", "6000"))), false},
      {"an embedded document drawn at 100 x 100", image(svg_url(svg("", "100", "100"))), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(parse(svg(c.body))), c.fits ? "loaded" : kEmbeddedResources);
  }
}

// Both payload forms must stop at the same depth, so compression gives no extra level.
TEST(SvgParse, EightEmbeddedLevelsLoadAndNineFail) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "gzip payloads" : "plain payloads");
    EXPECT_EQ(outcome(parse(testing::nested_documents(8, compressed))), "loaded");
    EXPECT_EQ(outcome(parse(testing::nested_documents(9, compressed))), kEmbeddedResources);
  }
}

// An embedded document is paid for twice: encoded, as part of the outer text, and again at its
// decoded size. With one byte less than the total, the outer text still fits and the embedded one
// fails, so the embedded message appears; when the outer text itself is too long, the message is a
// different one.
TEST(SvgParse, TextAndEmbeddedBytesShareTheLimit) {
  const std::string inner = svg("");
  const std::string plain = svg(image(svg_url(inner)));
  const std::string compressed = svg(image(data_url::encode("image/svg+xml", testing::gzipped(inner))));
  for (const std::string& outer : {plain, compressed}) {
    // Compressed payloads count at their inflated size.
    const std::uint64_t total = outer.size() + inner.size();
    EXPECT_EQ(outcome(parse(outer, total)), "loaded");
    EXPECT_EQ(outcome(parse(outer, total - 1)), kEmbeddedResources);
  }
  EXPECT_EQ(outcome(parse(plain, plain.size() - 1)), "SVG exceeds the byte limit");
}

TEST(SvgParse, BrokenEmbeddedDataFailsTheWholeDocument) {
  auto truncated = testing::gzipped(svg(""));
  // A gzip stream ends in an eight-byte trailer with checksum and length, so cutting six bytes
  // leaves the compressed data whole and breaks only the trailer.
  truncated.resize(truncated.size() - 6);
  // The byte 0xFF never occurs in UTF-8.
  const std::string not_utf8 = "<svg xmlns=\"http://www.w3.org/2000/svg\">\xFF</svg>";
  const std::pair<std::string_view, std::string> cases[] = {
      {"truncated gzip", data_url::encode("image/svg+xml", truncated)},
      {"an SVG payload that is not UTF-8", svg_url(not_utf8)},
      {"text/plain that is neither raster nor UTF-8", data_url::encode("text/plain", bytes_of(not_utf8))},
  };
  for (const auto& [name, href] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(parse(svg(image(href)))), kEmbeddedResources);
  }
}

// Unlike broken embedded data, which fails the document, these references only lose their
// attribute and the rest still loads. Paths and remote addresses are treated like malformed or
// unsupported data URLs.
TEST(SvgParse, UnusableReferencesAreDroppedBeforeTheRendererSeesThem) {
  const std::string_view cases[] = {
      "logo.png",
      "/etc/hostname",
      "file:///etc/hostname",
      "http://example.com/logo.png",
      "https://example.com/logo.svg",
      "data:image/png;base64,@@@@",
      "data:image/png;base64",
      "data:application/pdf;base64,JVBERi0xLjQK",
      "data:image/png;base64,bm90IGEgcG5n",
      "data:image/svg+xml,%3Csvg",
  };
  for (std::string_view href : cases) {
    SCOPED_TRACE(href);
    for (const char* attribute : {"href", "xlink:href"}) {
      const auto tree = parse(svg(image(href, attribute)));
      ASSERT_EQ(outcome(tree), "loaded");
      // Searching for the bare name catches `xlink:href` as well, so the attribute must be gone,
      // not just emptied.
      EXPECT_EQ(tree->text().find("href"), std::string::npos) << tree->text();
    }
  }
}

// However the source spelled the data URL, the output holds one canonical form: type image/png and
// the same bytes in base64.
TEST(SvgParse, DrawableRastersReachTheRendererAsTheMeasuredBytes) {
  // A complete PNG this time, not just a header, since its exact bytes are looked for in the
  // output.
  const auto png = png::encode(testing::solid(3, 2, {255, 0, 0, 255}));
  ASSERT_TRUE(png);
  const std::string canonical = data_url::encode("image/png", *png);
  const std::pair<std::string_view, std::string> cases[] = {
      {"image/png", canonical},
      {"text/plain, recognised by its bytes", data_url::encode("text/plain", *png)},
      {"no type at all", "data:;base64," + canonical.substr(canonical.find(',') + 1)},
      {"percent-encoded", "data:image/png," +
                              [&] {
                                std::string encoded;
                                // Writes each byte as a percent sign and two hex digits; the first
                                // byte of a PNG, 0x89, becomes `%89`.
                                for (std::uint8_t byte : *png) encoded += fmt::format("%{:02X}", byte);
                                return encoded;
                              }()},
  };
  for (const auto& [name, href] : cases) {
    SCOPED_TRACE(name);
    const auto tree = parse(svg(image(href)));
    ASSERT_EQ(outcome(tree), "loaded");
    // The closing quote is part of the search, so a longer value that merely starts with the
    // canonical one does not match.
    EXPECT_NE(tree->text().find("href=\"" + canonical + "\""), std::string::npos) << tree->text();
  }
}

TEST(SvgParse, ParserErrorsCarryTheParsersMessage) {
  const std::string_view cases[] = {
      "",
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>",
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" a=\"1\" a=\"2\"/>",
      "not xml at all",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    const std::string message = outcome(parse(text));
    // The prefix is 18 characters long, so a longer message proves that the parser's own words
    // follow it.
    EXPECT_TRUE(message.starts_with("Cannot parse SVG: ") && message.size() > 18) << message;
  }
}

// Two errors apply here. The budget must be the one reported, so that an oversized raster is not
// hidden behind a complaint about the root element.
TEST(SvgParse, ABrokenBudgetOutranksAParserError) {
  // Well-formed XML that the renderer refuses, holding an embedded raster over the budget.
  const std::string text = "<html xmlns=\"http://www.w3.org/1999/xhtml\">" + png_image(6000, 6000) + "</html>";
  EXPECT_EQ(outcome(parse(text)), kEmbeddedResources);
}

TEST(SvgParse, KeepsTheCleanedTextAndIntrinsicSize) {
  struct Case {
    std::string text;
    float width;
    float height;
  };
  // Units convert at 96 per inch, so 30pt gives 30 x 96 / 72 = 40. With a percentage width both
  // sides come from the viewBox, even though a height of 20 is given. A missing or zero size is no
  // error: the tree loads and reports 0.
  const Case cases[] = {
      {svg("", "300", "150"), 300, 150},
      {svg("", "1in", "0.5in"), 96, 48},
      {svg("", "30pt", "15pt"), 40, 20},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 40"/>)", 30, 40},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="50%" height="20" viewBox="5 5 64 32"/>)", 64, 32},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 0, 0},
      {svg("", "0", "10"), 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tree = parse(c.text);
    ASSERT_EQ(outcome(tree), "loaded");
    EXPECT_FLOAT_EQ(tree->width(), c.width);
    EXPECT_FLOAT_EQ(tree->height(), c.height);
    EXPECT_TRUE(tree->text().starts_with("<svg")) << tree->text();
  }
}

// Internal entities are expanded for the renderer under one allowance for a document and everything
// it embeds; external ones are never read.
TEST(SvgParse, EntitiesAreExpandedUnderOneAllowance) {
  // The namespace itself comes from an entity, so the root counts as SVG only if expansion runs
  // before the parser. `&R;` brings in an element whose style is a further reference.
  const auto expanded = parse(
      "<!DOCTYPE svg [<!ENTITY ns \"http://www.w3.org/2000/svg\"><!ENTITY st \"fill:#00B000\">"
      "<!ENTITY secret SYSTEM \"file:///etc/hostname\"><!ENTITY R '<rect width=\"5\" height=\"5\" style=\"&st;\"/>'>]>"
      "<svg xmlns=\"&ns;\" width=\"10\" height=\"10\">&R;<text>&secret;</text></svg>");
  ASSERT_EQ(outcome(expanded), "loaded");
  EXPECT_NE(expanded->text().find("<rect width=\"5\" height=\"5\" style=\"fill:#00B000\"/>"), std::string::npos)
      << expanded->text();
  // The external entity expands to nothing, which leaves the text element empty.
  EXPECT_NE(expanded->text().find("<text/>"), std::string::npos) << expanded->text();
  EXPECT_EQ(expanded->text().find("DOCTYPE"), std::string::npos);

  std::string laughs = "<!DOCTYPE svg [<!ENTITY lol0 \"lol\">";
  // lol9 stands for 10^9 copies of three bytes. In the outer document this surfaces as a parser
  // error, not as the embedded resources message.
  for (int level = 1; level <= 9; ++level) {
    laughs += fmt::format("<!ENTITY lol{} \"", level);
    for (int copy = 0; copy < 10; ++copy) laughs += fmt::format("&lol{};", level - 1);
    laughs += "\">";
  }
  EXPECT_EQ(outcome(parse(laughs + "]>" + svg("<text y=\"9\">&lol9;</text>"))),
            "Cannot parse SVG: XML entities expand beyond the limit");

  // Each embedded document expands 3 MiB, within the allowance alone; the third goes beyond the
  // allowance they share, and the budget refuses the whole source.
  const std::string three_mib =
      "<!DOCTYPE svg [<!ENTITY k \"" + std::string(3 << 10, 'k') + "\">]>" + svg("<desc>" + [] {
        // 1024 uses of a 3072-byte entity make 3,145,728 bytes.
        std::string uses;
        for (int i = 0; i < 1024; ++i) uses += "&k;";
        return uses;
      }() + "</desc>");
  // Two copies, 6 MiB together, load and three, 9 MiB, do not. The copies are identical, so
  // repeated payloads are charged each time.
  EXPECT_EQ(outcome(parse(svg(image(svg_url(three_mib)) + image(svg_url(three_mib))))), "loaded");
  EXPECT_EQ(outcome(parse(svg(image(svg_url(three_mib)) + image(svg_url(three_mib)) + image(svg_url(three_mib))))),
            kEmbeddedResources);
}

}  // namespace
}  // namespace tessel::core
