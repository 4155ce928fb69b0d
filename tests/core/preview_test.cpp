/*
 * Checks the HTML page that generate builds from the record of a run, the configuration and the
 * list of source artwork. The tests fill in a GenerationResult by hand, so the output paths are
 * plain names and no icons are made. Small helpers then cut the returned string into card names,
 * single cards and the source panel, which are compared as text. Some tests pin whole stretches of
 * markup exactly, so a change of wording, attribute order or line breaks in the page needs a
 * matching change here. The helpers rely on the same markup.
 */
#include "web/preview.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tessel::core::preview {
namespace {

namespace fs = std::filesystem;

// A written image as the run records it: its path among the written files and its encoded size.
void add_image(GenerationResult& outcome, const fs::path& path, std::uint32_t width, std::uint32_t height) {
  // Both lists must get the same path: written says that the file exists, images adds its size.
  // Tests that need a file without a recorded size push to written alone.
  outcome.written.push_back(path);
  outcome.images.push_back({path, width, height});
}

// The file names of the cards, in page order.
std::vector<std::string> card_names(const std::string& page) {
  // The code element must follow the h2 tag directly, so headings such as "Skipped outputs" are
  // not taken for cards. Stopping at the next "<" is enough because names are escaped in the page.
  static const std::regex kCode("<h2><code>([^<]*)</code>");
  std::vector<std::string> names;
  for (std::sregex_iterator it(page.begin(), page.end(), kCode), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

// Each card's markup by its (escaped) file name.
std::map<std::string, std::string> articles(const std::string& page) {
  std::map<std::string, std::string> found;
  for (std::size_t at = page.find("<article>"); at != std::string::npos; at = page.find("<article>", at + 1)) {
    // The closing tag with its newline is 11 characters long, so adding 11 keeps both in the
    // copied text.
    const std::string text = page.substr(at, page.find("</article>\n", at) + 11 - at);
    // Skips the 6 characters of the opening tag, leaving the position at the first letter of the
    // name. Two cards with one name would share a key, and the later would replace the earlier.
    const std::size_t name = text.find("<code>") + 6;
    found[text.substr(name, text.find("</code>") - name)] = text;
  }
  return found;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // The search moves on by one character, so overlapping matches would count separately. The tags
  // searched for here cannot overlap themselves.
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Takes the panel up to the next newline, so it depends on the panel being written on a single
// line. If the panel is absent, substr throws and the test fails.
std::string panel_of(const std::string& page) {
  const std::size_t start = page.find("<div class=\"sources\"");
  return page.substr(start, page.find("\n", start) - start);
}

// The record of everything a default run from a 1200 × 1200 PNG writes, in write order.
GenerationResult default_run(const fs::path& dir) {
  GenerationResult outcome;
  for (const auto& size : built_in_catalogue(CatalogueLevel::Complete))
    add_image(outcome, dir / size.name, size.width, size.height);
  // The icon file is recorded with one size, 64 by 64, although its card is labelled as
  // multi-size.
  add_image(outcome, dir / "zevodon.ico", 64, 64);
  add_image(outcome, dir / "zevodon.png", 32, 32);
  add_image(outcome, dir / "zevodon-source.png", 512, 512);
  // These two have no recorded size and must not become cards.
  outcome.written.push_back(dir / "site.webmanifest");
  outcome.written.push_back(dir / "browserconfig.xml");
  return outcome;
}

// Covers a full run: which files become cards, their order, the mask previews, the sample boxes
// and the source panel.
TEST(Preview, DefaultRunGridOrderMasksAndSources) {
  const GenerationResult outcome = default_run("out");
  ZevodonConfig config;
  config.preview = true;
  config.padding = 0.1f;
  // The size differs on purpose from the recorded 512 by 512 copy: the panel must show the
  // artwork's own 1200 × 1200.
  const Source sources[] = {{.name = "zevodon-source.png", .width = 1200, .height = 1200, .dark = false}};
  const std::string page = generate(outcome, config, sources);

  // The expected 38 names leave out the source copy and the two files without a size. Page order
  // is not write order: zevodon.ico is recorded after the whole catalogue, yet stands between the
  // 64 and 128 pixel icons.
  EXPECT_EQ(card_names(page), (std::vector<std::string>{"zevodon-16x16.png",
                                                        "zevodon-32x32.png",
                                                        "zevodon.png",
                                                        "zevodon-64x64.png",
                                                        "zevodon.ico",
                                                        "zevodon-128x128.png",
                                                        "zevodon-192x192.png",
                                                        "zevodon-256x256.png",
                                                        "zevodon-512x512.png",
                                                        "zevodon-1024x1024.png",
                                                        "apple-touch-icon-57x57.png",
                                                        "apple-touch-icon-60x60.png",
                                                        "apple-touch-icon-72x72.png",
                                                        "apple-touch-icon-76x76.png",
                                                        "apple-touch-icon-114x114.png",
                                                        "apple-touch-icon-120x120.png",
                                                        "apple-touch-icon-144x144.png",
                                                        "apple-touch-icon-152x152.png",
                                                        "apple-touch-icon-167x167.png",
                                                        "apple-touch-icon.png",
                                                        "android-chrome-192x192.png",
                                                        "android-chrome-512x512.png",
                                                        "android-chrome-72x72.png",
                                                        "android-chrome-96x96.png",
                                                        "android-chrome-128x128.png",
                                                        "android-chrome-192x192-maskable.png",
                                                        "android-chrome-384x384.png",
                                                        "android-chrome-512x512-maskable.png",
                                                        "zevodon-48x48.png",
                                                        "mstile-70x70.png",
                                                        "mstile-144x144.png",
                                                        "mstile-150x150.png",
                                                        "mstile-310x150.png",
                                                        "mstile-310x310.png",
                                                        "twitter-small.png",
                                                        "og-image.png",
                                                        "twitter-large.png",
                                                        "social-square.png"}));

  // Lookups use at(), which throws for a missing card and so fails the test, where operator[]
  // would quietly add an empty one.
  const auto cards = articles(page);
  const std::string maskable = cards.at("android-chrome-512x512-maskable.png");
  // Maskable icons get three mask figures: circle, rounded and safe circle. Apple touch icons get
  // one, and the plain icons checked below get none.
  EXPECT_EQ(count_of(maskable, "<figure class=\"masks\">"), 3u);
  for (const auto caption : {"<div class=\"circle\">", "<figcaption>Circle mask</figcaption>",
                             "<div class=\"rounded\">", "<figcaption>Rounded mask</figcaption>", "<div class=\"safe\">",
                             "<figcaption>Safe circle overlay</figcaption>"})
    EXPECT_TRUE(maskable.contains(caption)) << caption;
  EXPECT_EQ(count_of(cards.at("android-chrome-192x192-maskable.png"), "<figure class=\"masks\">"), 3u);
  const std::string apple = cards.at("apple-touch-icon-57x57.png");
  EXPECT_EQ(count_of(apple, "<figure class=\"masks\">"), 1u);
  EXPECT_TRUE(apple.contains("<div class=\"rounded\">"));
  EXPECT_TRUE(apple.contains("<figcaption>Apple rounding simulation</figcaption>"));
  // The bare word is searched for, so a mask figure fails the check whatever the rest of its
  // markup looks like.
  for (const auto plain : {"zevodon-32x32.png", "mstile-150x150.png", "android-chrome-512x512.png"})
    EXPECT_FALSE(cards.at(plain).contains("masks")) << plain;

  EXPECT_TRUE(
      cards.at("zevodon.ico")
          .contains(
              "<div class=\"dimension\">Multi-size<span class=\"tick\"></span></div><h2><code>zevodon.ico</code> <span "
              "aria-hidden=\"true\">&bull;</span> Browser zevodon</h2>"));
  // The label gives no numbers, but the image element still carries the recorded 64 by 64.
  EXPECT_TRUE(cards.at("zevodon.ico").contains("width=\"64\" height=\"64\""));
  // The box leaves 32 pixels beyond the image in each direction: 1200 + 32 = 1232 and 630 + 32 =
  // 662.
  EXPECT_TRUE(cards.at("og-image.png")
                  .contains("--box-width:1232px;--box-height:662px;--image-width:1200px;--image-height:630px"));
  // For a small icon the box does not shrink along with it: 16 + 32 would be 48, but the box stays
  // at 160.
  EXPECT_TRUE(cards.at("zevodon-16x16.png")
                  .contains("--box-width:160px;--box-height:160px;--image-width:16px;--image-height:16px"));
  EXPECT_TRUE(cards.at("og-image.png").contains("<div class=\"dimension\">1200 \u00D7 630<span"));

  // Mode and anchor were not set above, so Auto and Center are the configuration's defaults; the
  // padding of 0.1 appears as 10%.
  EXPECT_EQ(panel_of(page),
            "<div class=\"sources\" aria-label=\"Source artwork\"><figure><img src=\"zevodon-source.png\" "
            "alt=\"Light/default artwork source overview\"><figcaption><dl><div><dt>Artwork</dt><dd>Light/default "
            "artwork</dd></div><div><dt>Dimensions</dt><dd>1200 \u00D7 1200</dd></div><div><dt>Mode</dt><dd>Auto</dd>"
            "</div><div><dt>Anchor</dt><dd>Center</dd></div><div><dt>Padding</dt><dd>10%</dd></div></dl></figcaption>"
            "</figure></div>");
  // The marker that stands for the panel must be replaced, not left beside it.
  EXPECT_FALSE(page.contains("SOURCE_ARTWORK"));
  // With nothing skipped or failed, the page closes right after the grid.
  EXPECT_TRUE(page.ends_with("</article>\n</div></section></main></body></html>\n"));
}

// Uses an empty run without sources, so what is checked here is the fixed frame of the page.
TEST(Preview, HeadIsSelfContained) {
  const std::string page = generate(GenerationResult{}, ZevodonConfig{}, {});
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en-AU\">\n"));
  // The policy refuses everything by default, then admits images from beside the page, from data
  // addresses and from disk, along with inline styles. The page needs its style block inline for
  // this to work.
  EXPECT_TRUE(page.contains(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' data: file:; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"));
  EXPECT_TRUE(page.contains("<title>Tessel preview</title>\n"));
  EXPECT_TRUE(page.contains("<aside class=\"sidebar\" aria-label=\"Source artwork and preview information\">"));
  // The headline is fixed text: it says 38 even for this run, which has no outputs.
  EXPECT_TRUE(page.contains("<h1>One logo goes in \u2014<span>38 icons come out.</span></h1>"));
  EXPECT_EQ(count_of(page, "<circle "), 8u);
  // Nothing may come from outside the page: no scripts, style sheets, fonts or remote addresses.
  for (const auto outside : {"<script", "<link", "@import", "@font-face", "url(", "://"})
    EXPECT_FALSE(page.contains(outside)) << outside;
  // Media queries add no specificity, so among equal rules the later one wins. A 1000 pixel window
  // matches both width queries, and the narrower must come second to take effect. A missing rule
  // also fails, because npos is the largest position and cannot be less than the next one.
  const std::size_t narrow = page.find("@media (max-width: 1279px)");
  const std::size_t narrower = page.find("@media (max-width: 1023px)");
  const std::size_t print = page.find("@media print");
  EXPECT_LT(page.find(".safe::after"), narrow);
  EXPECT_LT(narrow, narrower);
  EXPECT_LT(narrower, print);
  EXPECT_LT(print, page.find("</style>"));
  // Without sources the panel element remains, only empty.
  EXPECT_EQ(panel_of(page), "<div class=\"sources\" aria-label=\"Source artwork\"></div>");
  EXPECT_TRUE(page.ends_with(
      "<main>\n<section class=\"outputs\" aria-label=\"Generated icons\"><div class=\"grid\"></div></section>"
      "</main></body></html>\n"));
}

// Compares everything from the grid to the end of the page with markup written out in full.
TEST(Preview, CardsAndListsMatchTheTemplate) {
  const fs::path dir = "out";
  GenerationResult outcome;
  add_image(outcome, dir / "zevodon-16x16.png", 16, 16);
  // The vector file has no recorded size but still gets a card, labelled "Vector" and shown at 160
  // by 160. It comes before the 16 pixel icon although it was written after it.
  outcome.written.push_back(dir / "zevodon.svg");
  // Covers odd names in the lists: a byte that is not UTF-8 becomes U+FFFD, and a path ending in
  // ".." gives an empty entry.
  outcome.skipped = {dir / "zevodon-1024x1024.png", dir / "bad\xff.png", dir / ".."};
  // The message holds each of the five characters that HTML text and attributes need escaped.
  outcome.failed = {{dir / "og-image.png", "Image processing error: <boom> & 'x' \"y\""}};
  // The source copy was not written, so the panel stays empty.
  const Source sources[] = {{.name = "zevodon-source.png", .width = 64, .height = 64, .dark = false}};
  const std::string page = generate(outcome, ZevodonConfig{}, sources);

  // Builds the link around one sample image. The name goes in unescaped, which suits only plain
  // names like the two used here.
  const auto image = [](std::string_view name, int width, int height) {
    return fmt::format(
        "<a href=\"{0}\" aria-label=\"Open {0} at full resolution\"><img src=\"{0}\" alt=\"{0}\" width=\"{1}\" "
        "height=\"{2}\"></a>",
        name, width, height);
  };
  const std::string svg = image("zevodon.svg", 160, 160);
  const std::string png = image("zevodon-16x16.png", 16, 16);
  // The same image markup appears twice in each card, once on a light canvas and once on a dark
  // one.
  const std::string expected =
      "<section class=\"outputs\" aria-label=\"Generated icons\"><div class=\"grid\">"
      "<article><header class=\"article-header\"><div class=\"dimension\">Vector<span class=\"tick\"></span></div>"
      "<h2><code>zevodon.svg</code> <span aria-hidden=\"true\">&bull;</span> Browser zevodon</h2></header>"
      "<div class=\"article-content\"><div class=\"samples\" style=\"--box-width:192px;--box-height:192px;"
      "--image-width:160px;--image-height:160px\" tabindex=\"0\" role=\"region\" aria-label=\"zevodon.svg samples\">"
      "<figure><div class=\"canvas light\">" +
      svg +
      "</div><figcaption>Light</figcaption></figure>"
      "<figure><div class=\"canvas dark\">" +
      svg +
      "</div><figcaption>Dark</figcaption></figure>"
      "</div></div></article>\n"
      "<article><header class=\"article-header\"><div class=\"dimension\">16 \u00D7 16<span class=\"tick\"></span>"
      "</div><h2><code>zevodon-16x16.png</code> <span aria-hidden=\"true\">&bull;</span> Browser tab icon</h2>"
      "</header><div class=\"article-content\"><div class=\"samples\" style=\"--box-width:160px;--box-height:160px;"
      "--image-width:16px;--image-height:16px\" tabindex=\"0\" role=\"region\" aria-label=\"zevodon-16x16.png "
      "samples\"><figure><div class=\"canvas light\">" +
      png +
      "</div><figcaption>Light</figcaption></figure>"
      "<figure><div class=\"canvas dark\">" +
      png +
      "</div><figcaption>Dark</figcaption></figure>"
      "</div></div></article>\n"
      "</div></section>"
      "<section class=\"overview\"><h2>Skipped outputs</h2><p>The source for each variant cannot supply this target "
      "without enlarging the artwork under the selected mode and padding. Use a larger source or an SVG.</p><ul>"
      "<li>zevodon-1024x1024.png</li><li>bad\uFFFD.png</li><li></li></ul></section>"
      "<section class=\"overview\"><h2>Failed outputs</h2><ul><li>og-image.png: Image processing error: "
      "&lt;boom&gt; &amp; &#39;x&#39; &quot;y&quot;</li></ul></section>"
      "</main></body></html>\n";
  const std::size_t start = page.find("<section class=\"outputs\"");
  // Stops here if the section is missing, since substr would throw on npos.
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(page.substr(start), expected);
  EXPECT_EQ(panel_of(page), "<div class=\"sources\" aria-label=\"Source artwork\"></div>");
}

// The lists of skipped and failed outputs are shown independently of each other, and no marker of
// the page file is left in the page whichever of them is shown.
TEST(Preview, ListsAppearOnlyWhenTheyHaveEntries) {
  const fs::path dir = "out";
  const Source sources[] = {{.name = "zevodon-16x16.png", .width = 16, .height = 16, .dark = false}};
  // The two loops give the four combinations of lists, so neither list can depend on the other.
  for (const bool skipped : {false, true}) {
    for (const bool failed : {false, true}) {
      SCOPED_TRACE(fmt::format("skipped {}, failed {}", skipped, failed));
      GenerationResult outcome;
      add_image(outcome, dir / "zevodon-16x16.png", 16, 16);
      if (skipped) outcome.skipped = {dir / "og-image.png"};
      if (failed) outcome.failed = {{dir / "zevodon.ico", "no room"}};
      const std::string page = generate(outcome, ZevodonConfig{}, sources);
      EXPECT_EQ(count_of(page, "<h2>Skipped outputs</h2>"), skipped ? 1u : 0u);
      EXPECT_EQ(count_of(page, "<li>og-image.png</li>"), skipped ? 1u : 0u);
      EXPECT_EQ(count_of(page, "<h2>Failed outputs</h2>"), failed ? 1u : 0u);
      EXPECT_EQ(count_of(page, "<li>zevodon.ico: no room</li>"), failed ? 1u : 0u);
      // Both lists share this class, so the count is 0, 1 or 2.
      EXPECT_EQ(count_of(page, "<section class=\"overview\">"), (skipped ? 1u : 0u) + (failed ? 1u : 0u));
      // Figures in the cards open with a canvas div, so an img directly inside a figure belongs to
      // the source panel.
      EXPECT_EQ(count_of(page, "<figure><img src=\"zevodon-16x16.png\""), 1u);
      // The start and end of a comment are looked for separately, so half a marker left behind is
      // found too.
      EXPECT_FALSE(page.contains("<!--"));
      EXPECT_FALSE(page.contains("-->"));
      EXPECT_TRUE(page.ends_with("</section></main></body></html>\n"));
    }
  }
}

// Twelve files are recorded and three become cards. The rest are the two source copies and names
// or types that the grid must leave out.
TEST(Preview, GathersOnlyShowableImagesAndEscapesNames) {
  const fs::path dir = "out";
  GenerationResult outcome;
  const auto add = [&](std::string_view name, std::uint32_t side) { add_image(outcome, dir / name, side, side); };
  const auto add_unsized = [&](std::string_view name) { outcome.written.push_back(dir / name); };
  add("zevodon-16x16.png", 16);
  add("zevodon-16x16-dark.png", 16);
  // Combines a space with the characters that are special in HTML, to test links and visible text
  // together.
  add("my icon&<'\">.png", 20);
  add("zevodon-source.png", 16);
  add("zevodon-source-dark.png", 16);
  add("logo.PNG", 16);         // extensions are compared exactly
  add(".png", 16);             // a leading dot starts no extension
  add("bad\xff.png", 16);      // names that are not UTF-8 are left out
  add_unsized("unsized.png");  // an image whose size the run did not record is left out
  add_unsized("unsized.ico");
  add_unsized("site.webmanifest");
  add_unsized("zevodon-integration.html");
  // Sizes differ from each other and from the recorded 16 by 16 copies, so a mix-up would show in
  // the panel.
  const Source sources[] = {{.name = "zevodon-source.png", .width = 100, .height = 50, .dark = false},
                            {.name = "zevodon-source-dark.png", .width = 80, .height = 40, .dark = true}};
  ZevodonConfig config;
  config.mode = ProcessingMode::Fit;
  config.crop_position = CropPosition::TopLeft;
  const std::string page = generate(outcome, config, sources);

  // The dark variant is expected first although it was added second, which fits plain name order:
  // "-" (0x2D) sorts before "." (0x2E).
  EXPECT_EQ(card_names(page), (std::vector<std::string>{"zevodon-16x16-dark.png", "zevodon-16x16.png",
                                                        "my icon&amp;&lt;&#39;&quot;&gt;.png"}));
  const auto cards = articles(page);
  EXPECT_TRUE(cards.at("zevodon-16x16-dark.png").contains("</span> Browser tab icon</h2>"));
  // The map is keyed by names as they stand in the page, so the lookup needs the escaped form.
  const std::string hostile = cards.at("my icon&amp;&lt;&#39;&quot;&gt;.png");
  // One name takes two forms. In href and src it is percent-encoded, with the space as %20 and "&"
  // as %26; in the label, the alt text and the heading it uses HTML entities.
  EXPECT_TRUE(hostile.contains(
      "<a href=\"my%20icon%26%3C%27%22%3E.png\" aria-label=\"Open my icon&amp;&lt;&#39;&quot;&gt;.png at full "
      "resolution\"><img src=\"my%20icon%26%3C%27%22%3E.png\" alt=\"my icon&amp;&lt;&#39;&quot;&gt;.png\" "
      "width=\"20\" height=\"20\"></a>"));
  EXPECT_TRUE(hostile.contains("aria-label=\"my icon&amp;&lt;&#39;&quot;&gt;.png samples\""));
  // Left raw, this part of the name would end an attribute and its tag early.
  EXPECT_FALSE(page.contains("<'\">"));

  const std::string panel = panel_of(page);
  EXPECT_EQ(count_of(panel, "<figure>"), 2u);
  // Light artwork comes before dark, and each has its own description.
  EXPECT_LT(panel.find("<img src=\"zevodon-source.png\" alt=\"Light/default artwork source overview\">"),
            panel.find("<img src=\"zevodon-source-dark.png\" alt=\"Dark-background artwork source overview\">"));
  EXPECT_TRUE(panel.contains("<dd>80 \u00D7 40</dd>"));
  // Mode and anchor come from the one configuration, so both figures show the same values.
  EXPECT_EQ(count_of(panel, "<div><dt>Mode</dt><dd>Fit</dd></div><div><dt>Anchor</dt><dd>TopLeft</dd></div>"), 2u);
}

TEST(Preview, PaddingIsShownAsRoundedPercent) {
  const std::pair<float, std::string_view> cases[] = {
      {0.0f, "0%"}, {0.1f, "10%"}, {0.15f, "15%"}, {0.125f, "12%"}, {0.375f, "38%"}, {0.4f, "40%"},
  };
  GenerationResult outcome;
  // Listing the copy as written is enough for the panel to show it; no recorded image size is
  // needed.
  outcome.written = {"out/zevodon-source.png"};
  const Source sources[] = {{.name = "zevodon-source.png", .width = 16, .height = 16, .dark = false}};
  for (const auto& [padding, shown] : cases) {
    SCOPED_TRACE(padding);
    ZevodonConfig config;
    config.padding = padding;
    EXPECT_TRUE(generate(outcome, config, sources).contains("<dt>Padding</dt><dd>" + std::string(shown) + "</dd>"));
  }
}

}  // namespace
}  // namespace tessel::core::preview
