/*
 * Tests the semantic version parser and its ordering, first against JSON case files and then
 * against cases written out here. The file-driven tests parse each text and compare the parts, the
 * refusal or the order with what the file says. The inline tests fix the exact error texts and the
 * different roles that build metadata plays in equality and in precedence.
 */
#include "upgrade/semver.h"

#include <gtest/gtest.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/testdata.h"

namespace tessel::cli::semver {
namespace {

nlohmann::json load_cases(std::string_view file) {
  return nlohmann::json::parse(test_support::read_text(testing::testdata_folder("semver") / file));
}

// True only if the whole string is one number that fits. An overflowing value such as
// 18446744073709551616 sets the error code, and a stray character leaves end short of the last
// digit.
bool fits_in_64_bits(const std::string& digits) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

class SemverConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so missing data is reported by this message
    // and not by a failed read.
    ASSERT_TRUE(std::filesystem::exists(testing::testdata_folder("semver")))
        << "Semantic Versioning cases not found at " << testing::testdata_folder("semver");
  }
};

TEST_F(SemverConformance, ValidVersionsParseIntoTheirParts) {
  for (const auto& c : load_cases("valid.json")) {
    const std::string text = c["version"];
    SCOPED_TRACE(text);
    auto version = parse(text);
    // The case files hold the numbers as strings, which lets them include values too large for 64
    // bits.
    const std::string major = c["major"], minor = c["minor"], patch = c["patch"];
    if (!fits_in_64_bits(major) || !fits_in_64_bits(minor) || !fits_in_64_bits(patch)) {
      // Numbers are 64-bit; a larger one is refused by name rather than wrapped.
      ASSERT_FALSE(version);
      EXPECT_NE(version.error().message().find("exceeds 18446744073709551615"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(version) << version.error().chain();
    EXPECT_EQ(std::to_string(version->major), major);
    EXPECT_EQ(std::to_string(version->minor), minor);
    EXPECT_EQ(std::to_string(version->patch), patch);
    EXPECT_EQ(version->prerelease, c["prerelease"].get<std::vector<std::string>>());
    EXPECT_EQ(version->build, c["build"].get<std::vector<std::string>>());
    // Writing the parsed version back must give the input exactly, build metadata included.
    EXPECT_EQ(version->text(), text);
  }
}

TEST_F(SemverConformance, InvalidVersionsAreRefused) {
  for (const auto& c : load_cases("invalid.json")) {
    const std::string text = c["version"];
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST_F(SemverConformance, PrecedenceMatchesInBothDirections) {
  for (const auto& c : load_cases("precedence.json")) {
    // Each case is an array of two versions and a sign: negative when the first ranks lower, zero
    // when they rank equally.
    const std::string a_text = c[0], b_text = c[1];
    const int sign = c[2];
    SCOPED_TRACE(a_text + " vs " + b_text);
    auto a = parse(a_text);
    auto b = parse(b_text);
    ASSERT_TRUE(a && b);
    const auto want = sign < 0 ? std::strong_ordering::less
                               : (sign > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    EXPECT_EQ(precedence(*a, *b), want);
    // Comparing 0 with an ordering reverses it, so less becomes greater and equal stays equal.
    EXPECT_EQ(precedence(*b, *a), 0 <=> want);
  }
}

TEST(Semver, ErrorsNameTheProblem) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Positions count from zero: in "1.2.3 " the space is at 5. A control character is shown as its
  // byte value, and the last number is one above the 64-bit maximum.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"v1.2.3", "unexpected character 'v' at position 0 while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier 01"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' at position 5 after the version"},
      {"1.2.3-a\n", "unexpected character byte 0x0a at position 7 after the version"},
      {"1.2.18446744073709551616", "value of patch version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = parse(c.text);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().chain(), c.message);
  }
}

TEST(Semver, BuildMetadataCountsForIdentityButNotPrecedence) {
  auto plain = parse("0.98.0");
  auto tagged = parse("0.98.0+x");
  // The largest 64-bit value is still accepted, and the build identifier 001 keeps its zeros,
  // whereas 01 is refused in a prerelease.
  auto big = parse("18446744073709551615.0.0-rc.1+001");
  ASSERT_TRUE(plain && tagged && big);
  EXPECT_EQ(precedence(*plain, *tagged), std::strong_ordering::equal);
  EXPECT_NE(*plain, *tagged);
  EXPECT_EQ(tagged->text(), "0.98.0+x");
  EXPECT_EQ(big->text(), "18446744073709551615.0.0-rc.1+001");
}

}  // namespace
}  // namespace tessel::cli::semver
