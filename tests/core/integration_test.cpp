/*
 * Checks the HTML snippet that tells a site owner which icon, manifest, theme and social tags to
 * paste into a page. Each test pairs a ZevodonConfig with a list of output paths and compares the
 * text that generate_html_integration_for returns, either whole or through single tags pulled out
 * by content_of. The config gives names, sizes and platforms, while the path list decides which
 * files may be linked. The paths are plain values and no files are created, so missing or
 * dark-only outputs are simulated by leaving names out.
 */
#include "web/integration.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::core::integration {
namespace {

namespace fs = std::filesystem;

// Both tests that check the start of the snippet share this text. It ends in a newline, so the
// first link follows straight on in the expected strings.
constexpr std::string_view kHeader =
    "<!-- Tessel: copy the sections you need into your existing <head>.\n"
    "     Do not duplicate existing icon, manifest, theme or social tags.\n"
    "     Review placeholder values before publishing. Paths reference only available outputs. -->\n"
    "\n"
    "<!-- Browser icons: default artwork is the fallback; dark variants use a colour-scheme media query. -->\n";

// The folder name must not leak into the snippet: out/zevodon.png is expected as /zevodon.png.
std::vector<fs::path> under_output(std::initializer_list<std::string_view> names) {
  std::vector<fs::path> paths;
  for (const auto name : names) paths.push_back(fs::path("out") / name);
  return paths;
}

ZevodonSize entry(std::string_view name, std::uint32_t width, std::uint32_t height, Platform platform) {
  return {.name = std::string(name), .width = width, .height = height, .platform = platform};
}

// The value of the first content="..." after `tag`, or nothing when the tag is absent.
std::optional<std::string> content_of(const std::string& snippet, std::string_view tag) {
  // The tag is matched as a plain substring, so a name that begins a longer one needs its closing
  // quote: og:image alone would also match og:image:type.
  const std::size_t at = snippet.find(tag);
  if (at == std::string::npos) return std::nullopt;
  // The 9 is the length of content=" and moves past the opening quote, so the search for the next
  // quote finds the end of the value. A tag that is present must be followed by a content
  // attribute. The value comes back as it stands in the HTML, with entities still escaped.
  const std::size_t start = snippet.find("content=\"", at) + 9;
  return snippet.substr(start, snippet.find('"', start) - start);
}

TEST(Integration, SnippetMatchesTheTemplate) {
  ZevodonConfig config;
  // The components are below 0x10, so the expected #0a0b0c also proves that each one is padded to
  // two digits.
  config.background = RgbColour{0x0a, 0x0b, 0x0c};
  // Only the Browser and Apple entries lead to icon links in the expected text. The Android and
  // Windows names are available too but get no link, and the two Social entries feed the tags at
  // the end.
  config.custom_sizes = std::vector<ZevodonSize>{
      entry("zevodon-16x16.png", 16, 16, Platform::Browser),
      entry("zevodon-32x32.png", 32, 32, Platform::Browser),
      entry("apple-touch-icon.png", 180, 180, Platform::Apple),
      entry("apple-touch-icon-57x57.png", 57, 57, Platform::Apple),
      entry("android-chrome-192x192.png", 192, 192, Platform::Android),
      entry("mstile-70x70.png", 70, 70, Platform::Windows),
      entry("og-image.png", 1200, 630, Platform::Social),
      entry("twitter-large.png", 1200, 675, Platform::Social),
  };
  // zevodon-32x32.png failed but its dark twin exists; only the dark Apple icon of 57 exists.
  const auto available = under_output({
      "zevodon-16x16.png",
      "zevodon-16x16-dark.png",
      "zevodon-32x32-dark.png",
      "apple-touch-icon.png",
      "apple-touch-icon-dark.png",
      "apple-touch-icon-57x57-dark.png",
      "android-chrome-192x192.png",
      "mstile-70x70.png",
      "og-image.png",
      "twitter-large.png",
      "zevodon.ico",
      "zevodon-dark.ico",
      "zevodon.png",
      "zevodon.svg",
      "zevodon-dark.svg",
      "site.webmanifest",
      "browserconfig.xml",
  });
  // The whole text is compared, blank lines included. The 32 × 32 icon has just its dark twin, so
  // one dark link stands alone; zevodon.png has no dark twin, so its link has no media query. Dark
  // Apple icons get no link at all, which is why the 57 × 57 size is missing.
  EXPECT_EQ(generate_html_integration_for(config, available),
            std::string(kHeader) +
                "<link rel=\"icon\" type=\"image/x-icon\" media=\"(prefers-color-scheme: dark)\" "
                "href=\"/zevodon-dark.ico\">\n"
                "<link rel=\"icon\" type=\"image/x-icon\" media=\"(prefers-color-scheme: light)\" "
                "href=\"/zevodon.ico\">\n"
                "<link rel=\"icon\" type=\"image/png\" href=\"/zevodon.png\">\n"
                "\n"
                "<link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" media=\"(prefers-color-scheme: dark)\" "
                "href=\"/zevodon-16x16-dark.png\">\n"
                "<link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" media=\"(prefers-color-scheme: light)\" "
                "href=\"/zevodon-16x16.png\">\n"
                "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" media=\"(prefers-color-scheme: dark)\" "
                "href=\"/zevodon-32x32-dark.png\">\n"
                "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\">\n"
                "<link rel=\"icon\" type=\"image/svg+xml\" sizes=\"any\" media=\"(prefers-color-scheme: dark)\" "
                "href=\"/zevodon-dark.svg\">\n"
                "<link rel=\"icon\" type=\"image/svg+xml\" sizes=\"any\" media=\"(prefers-color-scheme: light)\" "
                "href=\"/zevodon.svg\">\n"
                "\n"
                "<!-- Web App Manifest -->\n"
                "<link rel=\"manifest\" href=\"/site.webmanifest\">\n"
                "\n"
                "<!-- Browser Configuration -->\n"
                "<meta name=\"msapplication-config\" content=\"/browserconfig.xml\">\n"
                "\n"
                "<!-- Theme Colors -->\n"
                "<meta name=\"theme-color\" content=\"#0a0b0c\">\n"
                "<meta name=\"msapplication-TileColor\" content=\"#0a0b0c\">\n"
                "\n"
                "<!-- Social sharing: replace example.com, the page URL, title, description and image descriptions "
                "before publishing.\n"
                "     Image URLs must be absolute. These defaults use light artwork; page-specific social metadata "
                "should replace this sample. -->\n"
                "<meta property=\"og:type\" content=\"website\">\n"
                "<meta property=\"og:url\" content=\"https://example.com/REPLACE_WITH_PAGE_PATH\">\n"
                "<meta property=\"og:title\" content=\"REPLACE_WITH_PAGE_TITLE\">\n"
                "<meta property=\"og:description\" content=\"REPLACE_WITH_PAGE_DESCRIPTION\">\n"
                "<meta property=\"og:image\" content=\"https://example.com/og-image.png\">\n"
                "<meta property=\"og:image:type\" content=\"image/png\">\n"
                "<meta property=\"og:image:width\" content=\"1200\">\n"
                "<meta property=\"og:image:height\" content=\"630\">\n"
                "<meta property=\"og:image:alt\" content=\"REPLACE_WITH_IMAGE_DESCRIPTION\">\n"
                "\n"
                "<meta name=\"twitter:card\" content=\"summary_large_image\">\n"
                "<meta name=\"twitter:title\" content=\"REPLACE_WITH_PAGE_TITLE\">\n"
                "<meta name=\"twitter:description\" content=\"REPLACE_WITH_PAGE_DESCRIPTION\">\n"
                "<meta name=\"twitter:image\" content=\"https://example.com/twitter-large.png\">\n"
                "<meta name=\"twitter:image:alt\" content=\"REPLACE_WITH_IMAGE_DESCRIPTION\">\n");
}

TEST(Integration, DefaultRunStartsWithTheIconLinks) {
  std::vector<fs::path> available;
  // The complete catalogue is offered while the config stays at its defaults, so this shows which
  // of many available files the snippet really links.
  for (const auto& size : built_in_catalogue(CatalogueLevel::Complete))
    available.push_back(fs::path("out") / size.name);
  for (const auto name : {"zevodon.ico", "zevodon.png", "site.webmanifest", "browserconfig.xml"})
    available.push_back(fs::path("out") / name);
  const std::string snippet = generate_html_integration_for(ZevodonConfig{}, available);

  EXPECT_TRUE(snippet.starts_with(std::string(kHeader) +
                                  "<link rel=\"icon\" type=\"image/x-icon\" href=\"/zevodon.ico\">\n"
                                  "<link rel=\"icon\" type=\"image/png\" href=\"/zevodon.png\">\n"
                                  "\n"
                                  "<link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" href=\"/zevodon-16x16.png\">\n"
                                  "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/zevodon-32x32.png\">\n"
                                  "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/apple-touch-icon.png\">\n"))
      << snippet;
  // With no dark file available there is nothing to choose between, so no link may carry a media
  // query.
  EXPECT_EQ(snippet.find("media="), std::string::npos);
  // Tile and Android icons stay out of the HTML even though their documents, browserconfig.xml and
  // site.webmanifest, are linked.
  EXPECT_EQ(snippet.find("mstile"), std::string::npos);
  EXPECT_EQ(snippet.find("android-chrome"), std::string::npos);
  // No background was set, so the theme colour shows the default, white.
  EXPECT_EQ(content_of(snippet, "theme-color"), "#ffffff");
  EXPECT_EQ(content_of(snippet, "twitter:card"), "summary_large_image");
}

TEST(Integration, SocialImagesNeedEnoughSize) {
  struct Case {
    std::string_view label;
    std::uint32_t twitter_width;
    std::uint32_t twitter_height;
    std::uint32_t square_side;
    // This list only refers to names in an array that lives as long as `cases`, so a copied Case
    // must not outlive the table.
    std::initializer_list<std::string_view> available;
    std::optional<std::string> og_image;
    std::optional<std::string> card;
    std::optional<std::string> twitter_image;
  };
  const std::string og = "https://example.com/og-image.png";
  const std::string large = "https://example.com/twitter-large.png";
  const std::string square = "https://example.com/social-square.png";
  // For og:image, og-image.png wins over the square. The Twitter image is twitter-large.png if it
  // is at least 300 × 157, then og-image.png, both with the large card, then the square with the
  // small one. The limits are hit from both sides: 300 × 157 passes and 300 × 156 does not. A
  // square of 299 still serves as og:image but gets no card.
  const Case cases[] = {
      {"all three",
       1200,
       675,
       1200,
       {"og-image.png", "twitter-large.png", "social-square.png"},
       og,
       "summary_large_image",
       large},
      {"square only", 1200, 675, 1200, {"social-square.png"}, square, "summary", square},
      {"square and twitter",
       1200,
       675,
       1200,
       {"social-square.png", "twitter-large.png"},
       square,
       "summary_large_image",
       large},
      {"small twitter falls back to og",
       280,
       150,
       1200,
       {"og-image.png", "twitter-large.png"},
       og,
       "summary_large_image",
       og},
      {"twitter just large enough",
       300,
       157,
       1200,
       {"twitter-large.png"},
       std::nullopt,
       "summary_large_image",
       "https://example.com/twitter-large.png"},
      {"twitter one pixel short", 300, 156, 1200, {"twitter-large.png"}, std::nullopt, std::nullopt, std::nullopt},
      {"small square gets no card", 1200, 675, 299, {"social-square.png"}, square, std::nullopt, std::nullopt},
      {"nothing social", 1200, 675, 1200, {"zevodon.png"}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZevodonConfig config;
    // The size checks rest on these numbers, as there is no image file to measure. All three
    // entries stay configured in each case; only the list of available files changes.
    config.custom_sizes = std::vector<ZevodonSize>{
        entry("og-image.png", 1200, 630, Platform::Social),
        entry("twitter-large.png", c.twitter_width, c.twitter_height, Platform::Social),
        entry("social-square.png", c.square_side, c.square_side, Platform::Social),
    };
    const std::string snippet = generate_html_integration_for(config, under_output(c.available));
    // The quote after the name keeps this from matching og:image:type and its siblings when
    // og:image itself is absent.
    EXPECT_EQ(content_of(snippet, "og:image\""), c.og_image);
    EXPECT_EQ(content_of(snippet, "twitter:card"), c.card);
    EXPECT_EQ(content_of(snippet, "twitter:image\""), c.twitter_image);
    // Either tag alone is enough for the section: a lone twitter-large.png has a card but no
    // og:image. Both operands are optionals, so this asks whether a value is expected, not what it
    // is.
    EXPECT_EQ(snippet.find("<!-- Social sharing") != std::string::npos, c.og_image || c.card) << snippet;
    // Without social tags the snippet must stop right after the tile colour, with no empty section
    // or spare blank line behind it.
    if (!c.og_image && !c.card) {
      EXPECT_TRUE(snippet.ends_with("content=\"#ffffff\">\n"));
    }
  }
}

TEST(Integration, SocialUrlIsAlwaysAbsolute) {
  struct Case {
    std::optional<std::string_view> public_path;
    std::string_view want;
  };
  // An unset path and "/" both lead to the root of the placeholder host, and a path such as
  // /static/icons is put behind that host. A full URL keeps its own host, and its trailing slash
  // is not doubled.
  const Case cases[] = {
      {std::nullopt, "https://example.com/og-image.png"},
      {"/", "https://example.com/og-image.png"},
      {"/static/icons", "https://example.com/static/icons/og-image.png"},
      {"https://cdn.example.org/i/", "https://cdn.example.org/i/og-image.png"},
      {"/it's&co", "https://example.com/it&#39;s&amp;co/og-image.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ZevodonConfig config;
    if (c.public_path) config.public_path = PublicPath::parse(*c.public_path).value();
    // social_url already returns escaped text, and the snippet must hold the very same string.
    // Escaping it again on the way in would turn &amp; into &amp;amp; and fail the second check.
    EXPECT_EQ(social_url(config, "og-image.png"), c.want);
    const std::string snippet = generate_html_integration_for(config, under_output({"og-image.png"}));
    EXPECT_EQ(content_of(snippet, "og:image\""), c.want);
  }
}

TEST(Integration, ManifestSectionsFollowTheSwitch) {
  struct Case {
    bool manifest_files;
    std::initializer_list<std::string_view> available;
    bool manifest;
    bool browser_config;
  };
  // A link needs both the switch and its own file. Switching off hides both links although the
  // files are there, and with the switch on either file can be linked without the other.
  const Case cases[] = {
      {true, {"site.webmanifest", "browserconfig.xml"}, true, true},
      {false, {"site.webmanifest", "browserconfig.xml"}, false, false},
      {true, {"browserconfig.xml"}, false, true},
      {true, {"site.webmanifest"}, true, false},
  };
  for (const auto& c : cases) {
    // The last two cases print the same trace, so look at which expectation failed to tell them
    // apart.
    SCOPED_TRACE(testing::Message() << c.manifest_files << " " << c.available.size());
    ZevodonConfig config;
    config.manifest_files = c.manifest_files;
    const std::string snippet = generate_html_integration_for(config, under_output(c.available));
    EXPECT_EQ(snippet.contains("\n<!-- Web App Manifest -->\n<link rel=\"manifest\" href=\"/site.webmanifest\">\n"),
              c.manifest);
    EXPECT_EQ(snippet.contains("\n<!-- Browser Configuration -->\n<meta name=\"msapplication-config\" "
                               "content=\"/browserconfig.xml\">\n"),
              c.browser_config);
  }
}

// A browser that ignores the media queries takes the last link of a size for its tab and the first
// of the largest size for its large icon: both must be the default artwork.
TEST(Integration, BrowsersIgnoringMediaQueriesEndOnTheDefaultArtwork) {
  ZevodonConfig config;
  // The 1024 entry is configured but left out of the available files, so the largest size has to
  // be picked from what exists. Taking it from the config would leave the 512 pair in the usual
  // dark-first order and fail the last check.
  config.custom_sizes = std::vector<ZevodonSize>{
      entry("zevodon-16x16.png", 16, 16, Platform::Browser),
      entry("zevodon-512x512.png", 512, 512, Platform::Browser),
      entry("zevodon-1024x1024.png", 1024, 1024, Platform::Browser),
  };
  // The source was too small for 1024, so 512 is the largest pair.
  const std::string snippet = generate_html_integration_for(
      config, under_output({"zevodon-16x16.png", "zevodon-16x16-dark.png", "zevodon-512x512.png",
                            "zevodon-512x512-dark.png", "zevodon.svg", "zevodon-dark.svg"}));
  // Matching the whole href value, quotes included, keeps one file name from being found inside
  // another.
  const auto position = [&](std::string_view name) { return snippet.find(fmt::format("href=\"/{}\"", name)); };
  // For the small icon and the SVG the default comes second, so it is the last link read. The
  // largest PNG pair is turned round, default first.
  EXPECT_LT(position("zevodon-16x16-dark.png"), position("zevodon-16x16.png")) << snippet;
  EXPECT_LT(position("zevodon-dark.svg"), position("zevodon.svg")) << snippet;
  EXPECT_LT(position("zevodon-512x512.png"), position("zevodon-512x512-dark.png")) << snippet;
}

TEST(Integration, IconLinksEscapeHostileNamesAndPaths) {
  ZevodonConfig config;
  config.public_path = PublicPath::parse("/it's&co").value();
  // These are bare file names without a folder. The dark twin is found by putting -dark before the
  // extension.
  const FileNames available{"x\"><script>'&.png", "x\"><script>'&-dark.png"};
  // Two encodings meet in one href. The file name is percent-encoded, so " becomes %22 and &
  // becomes %26, while the public path is escaped as HTML, where the same & becomes &amp;. The
  // result holds no raw quote or angle bracket that could end the attribute early.
  EXPECT_EQ(icon_links(config, available, "x\"><script>'&.png", "image/png", "16x16", PairOrder::DefaultFirst),
            "<link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" media=\"(prefers-color-scheme: light)\" "
            "href=\"/it&#39;s&amp;co/x%22%3E%3Cscript%3E%27%26.png\">\n"
            "<link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" media=\"(prefers-color-scheme: dark)\" "
            "href=\"/it&#39;s&amp;co/x%22%3E%3Cscript%3E%27%26-dark.png\">\n");
  // When neither the file nor its dark twin is available the result is an empty string, not a link
  // to a missing file.
  EXPECT_EQ(icon_links(config, available, "absent.png", "image/png", std::nullopt, PairOrder::DarkFirst), "");
}

}  // namespace
}  // namespace tessel::core::integration
