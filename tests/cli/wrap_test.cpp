/*
 * Checks wrap against a table of texts, widths and expected rows, covering breaks at spaces, words
 * longer than a row and multibyte characters.
 */
#include "wrap.h"

#include <gtest/gtest.h>

namespace tessel::cli {
namespace {

TEST(Wrap, BreaksAtSpacesAndCutsLongWords) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t width;
    std::string_view want;
  };
  // In "aaa   bbb ccc" at width 8, "aaa   bbb" needs 9 columns, so the row ends after aaa and the
  // three spaces vanish; "bbb ccc" needs 7 and stays whole.
  const Case cases[] = {
      {"fits exactly", "aaa bbb", 7, "aaa bbb"},
      {"trailing spaces removed", "aaa bbb   ", 7, "aaa bbb"},
      {"break drops the spaces", "aaa   bbb ccc", 8, "aaa\nbbb ccc"},
      {"spaces inside a row kept", "aa  bb cc", 6, "aa  bb\ncc"},
      {"long word cut", "abcdefghij xy", 4, "abcd\nefgh\nij\nxy"},
      {"long word after text starts a new row", "ab abcdefgh", 4, "ab\nabcd\nefgh"},
      {"indentation kept on the first row", "  - one two", 8, "  - one\ntwo"},
      {"columns counted per code point", "éééé ◇◇◇◇", 9, "éééé ◇◇◇◇"},
      {"multibyte word cut at code points", "◇◇◇◇◇", 2, "◇◇\n◇◇\n◇"},
      {"lines wrapped separately", "aaa bbb\n\nccc ddd", 4, "aaa\nbbb\n\nccc\nddd"},
      {"width 0 leaves text alone", "aaa bbb   ", 0, "aaa bbb   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap(c.text, c.width), c.want);
  }
}

}  // namespace
}  // namespace tessel::cli
