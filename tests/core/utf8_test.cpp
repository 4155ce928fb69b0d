#include "utf8.h"

#include <gtest/gtest.h>

namespace tessel::core {
namespace {

TEST(Utf8, ChecksAndShowsText) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view shown;
  };
  const Case cases[] = {
      {"", true, ""},
      {"logo \xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", true, "logo \xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"caf\xE9.svg", false, "caf\xEF\xBF\xBD.svg"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // an overlong "/"
      {"\xE2\x80", false, "\xEF\xBF\xBD"},                                // cut short
      {{"a\0b", 3}, true, {"a\0b", 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.shown);
  }
}

}  // namespace
}  // namespace tessel::core
