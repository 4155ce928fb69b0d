/*
 * Covers the way from a user's public path and a file name to the URL of an asset.
 * PublicPath::parse normalises or refuses the text, encode_segment makes the name fit one path
 * segment, and asset_url joins the two; escape_markup is tested apart, as it isn't part of that
 * join. The file name helpers, which pick the last component of a path, are checked at the end.
 */
#include "web/asset_path.h"
#include "config/public_path.h"
#include "file_name.h"
#include "web/markup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "config/config.h"

namespace tessel::core {
namespace {

using namespace std::literals;

constexpr std::string_view kMessage =
    "Public path must be a root-relative directory or HTTP(S) URL without credentials, a query or fragment";

TEST(PublicPath, NormalisesAcceptedText) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The result has no trailing slash, so "/" becomes empty. Encoded dots count as dots: in
  // "/a/%2E/b/%2e%2E/c" the first is dropped and the second removes b, giving "/a/c". A port goes
  // only when it is the default of its own scheme, so 443 stays on http. In "0x7f.1" the hex part
  // is 127 and the last part fills the other three bytes, giving 127.0.0.1.
  const Case cases[] = {
      {"/", ""},
      {"/assets/icons/", "/assets/icons"},
      {"/assets/icons", "/assets/icons"},
      {"/assets/icons///", "/assets/icons"},
      {"/a/./b/../c/", "/a/c"},
      {"/a/%2E/b/%2e%2E/c", "/a/c"},
      {"/../../x", "/x"},
      {"/assets  ", "/assets"},
      {" https://example.com/icons ", "https://example.com/icons"},
      {"/my icons/é", "/my%20icons/%C3%A9"},
      {"/a|b/%41", "/a|b/%41"},
      {"https://example.com/icons/", "https://example.com/icons"},
      {"HTTPS://Example.COM/icons/", "https://example.com/icons"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/", "https://example.com"},
      {"https://example.com:443/icons", "https://example.com/icons"},
      {"https://example.com:8443/icons", "https://example.com:8443/icons"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"https://cdn.example.com/a/../b/./c/", "https://cdn.example.com/b/c"},
      {"https://bücher.example/", "https://xn--bcher-kva.example"},
      {"http://0x7f.1/x", "http://127.0.0.1/x"},
      {"http://[::FFFF:1.2.3.4]:8080/", "http://[::ffff:102:304]:8080"},
      {"https://example.com//", "https://example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = PublicPath::parse(c.text);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->str(), c.want);
  }
}

TEST(PublicPath, RefusesWithOneMessage) {
  // "/.//x" looks rooted, but dropping the dot segment would leave "//x", which a browser reads as
  // a host name. A leading space is refused before a path though it is accepted before a URL. The
  // sv suffix keeps the NUL in "/icons\0", which would otherwise end the text early and make it
  // valid.
  const std::string_view refused[] = {
      "",
      "assets/icons",
      "icons",
      " /icons",
      "//x",
      "//cdn.example.com/icons",
      "/.//x",
      "/..//x/",
      "ftp://example.com/icons",
      "file:///srv/icons",
      "http://u@h/",
      "http://u:p@h/",
      "http://:p@h/",
      "http://h/?",
      "http://h/?v=1",
      "http://h/#",
      "http://h/#top",
      "/icons?",
      "/icons#",
      "/icons?v=2",
      "/ic\tons",
      "/icons\n",
      "\t/icons",
      "https://exa\rmple.com/",
      "/a\\b",
      "https:\\\\example.com\\icons",
      "/icons\x7f",
      "/icons\xc2\x85",
      "/icons\0"sv,
      "https://",
      "https://exa mple.com/",
      "https://example.com:65536/",
      "https://1.2.3.256/",
      "http:",
      " ",
  };
  for (auto text : refused) {
    SCOPED_TRACE(text);
    auto got = PublicPath::parse(text);
    ASSERT_FALSE(got) << "accepted as " << got->str();
    EXPECT_EQ(got.error(), kMessage);
  }
}

TEST(EncodeSegment, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The percent sign is encoded too, so "%41" becomes "%2541": the input is taken as a raw name,
  // and encoding it twice would change it.
  const Case cases[] = {
      {"apple-touch-icon.png", "apple-touch-icon.png"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"my icon é.png", "my%20icon%20%C3%A9.png"},
      {"a/b", "a%2Fb"},
      {"%41", "%2541"},
      {"<x>&\"'", "%3Cx%3E%26%22%27"},
      {"\x7f\xff\0"sv, "%7F%FF%00"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_segment(c.text), c.want);
  }
}

TEST(EscapeMarkup, ReplacesExactlyFiveCharacters) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Existing entities are escaped again, so text must pass through here exactly once.
  const Case cases[] = {
      {"a<b & c'd", "a&lt;b &amp; c&#39;d"},
      {"say \"hi\">", "say &quot;hi&quot;&gt;"},
      {"&amp;", "&amp;amp;"},
      {"%20 é / \\ =", "%20 é / \\ ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_markup(c.text), c.want);
  }
}

TEST(AssetUrl, JoinsPublicPathAndEncodedName) {
  struct Case {
    std::optional<std::string_view> public_path;
    std::string_view name;
    std::string_view want;
  };
  // Only the name is encoded here: the quote and ampersand of "/it's&co" come through as they are,
  // so the URL still needs escaping before it goes into markup.
  const Case cases[] = {
      {std::nullopt, "zevodon.ico", "/zevodon.ico"},
      {"/", "zevodon.ico", "/zevodon.ico"},
      {"/static/icons/", "android chrome.png", "/static/icons/android%20chrome.png"},
      {"https://cdn.example.com/a/", "og-image.png", "https://cdn.example.com/a/og-image.png"},
      {"/it's&co", "<x>.png", "/it's&co/%3Cx%3E.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZevodonConfig config;
    if (c.public_path) config.public_path = PublicPath::parse(*c.public_path).value();
    EXPECT_EQ(config.asset_url(c.name), c.want);
  }
}

TEST(FileNames, TakeNormalUtf8LastComponents) {
  // The last four paths have no normal last component, and the one with byte FF is not UTF-8, so
  // three names are left. normal_file_name still returns those raw bytes; only the utf8 functions
  // drop them.
  const std::vector<std::filesystem::path> paths = {
      "out/zevodon.ico", "out/é.png", "bare.png", "out/bad\xff.png", "out/", "out/..", "out/.", "/",
  };
  EXPECT_EQ(utf8_file_names(paths), (FileNames{"zevodon.ico", "é.png", "bare.png"}));
  EXPECT_EQ(normal_file_name("out/bad\xff.png"), "bad\xff.png");
  EXPECT_EQ(normal_file_name("out/.."), std::nullopt);
  EXPECT_EQ(utf8_file_name("out/bad\xff.png"), std::nullopt);
}

}  // namespace
}  // namespace tessel::core
