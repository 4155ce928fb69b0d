/*
 * Checks URL parsing against a JSON table of browser cases and against short tables for refused
 * input, relative resolution and international hosts. Each input goes through Url::parse, with a
 * pointer to an already parsed base where one applies, and the parts or the serialised form are
 * compared as text. A failed parse is an empty optional, which several tests compare directly with
 * an empty expectation.
 */
#include "config/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tessel::core {
namespace {

TEST(Url, ConformsToBrowserCases) {
  const std::filesystem::path data = TESSEL_TESTDATA_DIR "/url/http-https-cases.json";
  ASSERT_TRUE(std::filesystem::exists(data)) << "conformance data not found: " << data;
  std::ifstream stream(data);
  const auto cases = nlohmann::json::parse(stream);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());

  for (const auto& c : cases) {
    const auto input = c.at("input").get<std::string>();
    const auto base_text = c.at("base").is_null() ? std::string() : c.at("base").get<std::string>();
    SCOPED_TRACE(testing::Message() << "input \"" << input << "\" base \"" << base_text << "\"");

    // Holds the parsed base for the whole iteration, because parse receives a pointer to it.
    std::optional<Url> base;
    if (!c.at("base").is_null()) {
      base = Url::parse(base_text);
      // A bad base is recorded and only this case is skipped, so the remaining cases still run.
      if (!base) {
        ADD_FAILURE() << "base did not parse";
        continue;
      }
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    // Cases without a "failure" key are expected to parse.
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    // The optional must hold a URL before its parts are read below.
    if (!url) {
      ADD_FAILURE() << "did not parse, expected " << c.at("href").get<std::string>();
      continue;
    }
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->protocol(), c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username, c.at("username").get<std::string>());
    EXPECT_EQ(url->password, c.at("password").get<std::string>());
    EXPECT_EQ(url->host(), c.at("host").get<std::string>());
    EXPECT_EQ(url->hostname, c.at("hostname").get<std::string>());
    EXPECT_EQ(url->port_text(), c.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), c.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), c.at("hash").get<std::string>());
  }
}

TEST(Url, RefusesOtherSchemesAndNonUtf8Text) {
  // Each refused text is also tried with this valid base, to show that a base doesn't turn it into
  // an accepted relative reference.
  const auto base = Url::parse("https://example.com/dir/page");
  ASSERT_TRUE(base);
  const std::string_view refused[] = {
      "ftp://example.com/",    "file:///etc/passwd",       "wss://example.com/",
      "javascript:alert(1)",   "data:text/plain,x",        "mailto:a@example.com",
      "http+x://example.com/", "https://example.com/\xff", "https://ex\xc3mple.com/",
  };
  for (auto text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text));
    EXPECT_FALSE(Url::parse(text, &*base));
  }
}

TEST(Url, ResolvesAgainstABase) {
  const auto base = Url::parse("https://example.com:8443/dir/page?q#f");
  ASSERT_TRUE(base);
  struct Case {
    std::string_view input;
    std::string_view with_base;
    // Empty when the input can't be parsed without a base.
    std::optional<std::string_view> alone;
  };
  // For "../up/./x" the base path /dir/page loses "page", ".." removes "dir" and "." vanishes,
  // leaving /up/x. Empty input keeps the base's query but drops its fragment.
  const Case cases[] = {
      {"", "https://example.com:8443/dir/page?q", {}},
      {"other", "https://example.com:8443/dir/other", {}},
      {"../up/./x", "https://example.com:8443/up/x", {}},
      {"//h.example/p", "https://h.example/p", {}},
      // The same scheme as the base keeps the base's authority; another scheme starts afresh.
      {"https:rel", "https://example.com:8443/dir/rel", "https://rel/"},
      {"http:rel", "http://rel/", "http://rel/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto resolved = Url::parse(c.input, &*base);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->href(), c.with_base);
    const auto alone = Url::parse(c.input);
    EXPECT_EQ(alone ? std::optional<std::string>(alone->href()) : std::nullopt, c.alone);
  }
}

TEST(Url, MapsInternationalHostsThroughIdna) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> hostname;
  };
  // Expected names are in ASCII form: full-width letters become "ab", and the ideographic full
  // stop U+3002 separates labels like a dot.
  const Case cases[] = {
      {"https://B\u00DCcher.example/", "xn--bcher-kva.example"},
      {"https://\uFF41\uFF42.com/", "ab.com"},
      {"https://a\u3002b/", "a.b"},
      {"https://stra\u00DFe.example/", "xn--strae-oqa.example"},  // no transitional mapping to "ss"
      {"https://\u0915\u094D\u200D\u0937/", "xn--11b2ezcw70k"},   // a joiner after a virama is allowed
      {"https://a\u200Db/", {}},                                  // a joiner anywhere else is not
      {"https://\u05D0a/", {}},                                   // right-to-left label with a Latin letter
      {"https://\u00AD/", {}},                                    // maps to nothing
      {"https://\uFF05\uFF14\uFF11.com/", {}},                    // maps to a forbidden "%"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    EXPECT_EQ(url ? std::optional<std::string>(url->hostname) : std::nullopt, c.hostname);
  }
}

}  // namespace
}  // namespace tessel::core
