#include "utf8.h"

#include <gtest/gtest.h>

namespace tessel::core::utf8 {
namespace {

TEST(Utf8, ValidatesAndReplacesMaximalInvalidSequences) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view shown;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a\uFFFDb"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong lead bytes are never valid
      {"\xE0\x80\x80", false, "\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x80x", false, "\uFFFDx"},                          // truncated: one replacement for the subpart
      {"end\xF0\x9F\x98", false, "end\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lossy(c.text));
    EXPECT_EQ(is_valid(c.text), c.valid);
    EXPECT_EQ(lossy(c.text), c.shown);
  }
}

}  // namespace
}  // namespace tessel::core::utf8
