/*
 * Tests RgbColour in both directions: parse accepts a hash and six hex digits of either case and
 * answers anything else with one message, and to_string writes the lower-case form.
 */
#include "config/colour.h"

#include <gtest/gtest.h>

namespace tessel::core {
namespace {

using namespace std::literals;

constexpr std::string_view kMessage = "Colour must be an opaque #RRGGBB value (quote it in your shell)";

TEST(RgbColour, ReadsHexOfEitherCase) {
  struct Case {
    std::string_view text;
    RgbColour want;
  };
  const Case cases[] = {
      {"#FFA500", {255, 165, 0}},
      {"#ffa500", {255, 165, 0}},
      {"#000000", {0, 0, 0}},
      {"#0a0B0c", {10, 11, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = RgbColour::parse(c.text);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RgbColour, RefusesAnythingElseWithOneMessage) {
  // The last literal is split because a hex escape takes in as many digits as follow; joined, the
  // two zeros would become part of it. The text is then seven characters long like a valid colour,
  // so only the check of the digits can refuse it.
  const std::string_view refused[] = {"ffa500",
                                      "#ffa5",
                                      "#ffa5000",
                                      "#gggggg",
                                      "",
                                      "#",
                                      "#ffa50g",
                                      " #ffa500",
                                      "#ffa500 ",
                                      "#-1a500",
                                      "#ffa\x00"
                                      "00"sv};
  for (auto text : refused) {
    SCOPED_TRACE(text);
    auto got = RgbColour::parse(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kMessage);
  }
}

TEST(RgbColour, PrintsLowerCaseZeroPaddedDigits) {
  // Parsing and printing "#FFA500" gives "#ffa500", so the case of the input is not kept.
  EXPECT_EQ((RgbColour{255, 165, 0}.to_string()), "#ffa500");
  EXPECT_EQ((RgbColour{10, 11, 12}.to_string()), "#0a0b0c");
  EXPECT_EQ((RgbColour{0, 0, 0}.to_string()), "#000000");
  auto round_trip = RgbColour::parse("#FFA500");
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(round_trip->to_string(), "#ffa500");
}

}  // namespace
}  // namespace tessel::core
