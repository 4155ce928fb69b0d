#include "asset_path.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace tessel::core
