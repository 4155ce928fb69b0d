/*
 * Runs fill() on small pages and checks either the text it returns or the std::logic_error it
 * throws. Two tests loop over tables whose rows hold a page, the slot texts and block switches
 * handed over with it, and the expected outcome. The last test stands apart: it compares the page
 * compiled into the program with its source file, so it needs the source tree at run time.
 */
#include "web/page_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "web/preview_page_html.h"

namespace tessel::core::page_template {
namespace {

// The views point at string literals, which outlive the table. A block's flag says whether its
// content stays: the same page gives "abc" with x true and "ac" with x false.
struct Case {
  std::string_view page;
  std::vector<Slot> slots;
  std::vector<Block> blocks;
  std::string_view filled;
};

TEST(PageTemplate, FillsSlotsAndKeepsOrDropsBlocks) {
  // Slots are matched by name, not by position: the third row hands over b before a and still
  // expects "12".
  const Case cases[] = {
      {"<p>plain</p>\n", {}, {}, "<p>plain</p>\n"},
      {"<h1><!--slot:a--></h1>", {{"a", "x & y"}}, {}, "<h1>x & y</h1>"},
      {"<!--slot:a--><!--slot:b-->", {{"b", "2"}, {"a", "1"}}, {}, "12"},
      {"[<!--slot:empty-->]", {{"empty", ""}}, {}, "[]"},
      // A slot's text is put in as it is, markers and all: it is never read as part of the page.
      {"<!--slot:a-->!", {{"a", "<!--slot:a-->"}}, {}, "<!--slot:a-->!"},
      {"<!-- a note --><!---->", {}, {}, "<!-- a note --><!---->"},
      {"a<!--if:x-->b<!--end:x-->c", {}, {{"x", true}}, "abc"},
      {"a<!--if:x-->b<!--end:x-->c", {}, {{"x", false}}, "ac"},
      // A slot inside a dropped block counts as marked, and its text is dropped with the block.
      {"<!--if:list--><ul><!--slot:items--></ul><!--end:list-->.",
       {{"items", "<li>1</li>"}},
       {{"list", true}},
       "<ul><li>1</li></ul>."},
      {"<!--if:list--><ul><!--slot:items--></ul><!--end:list-->.", {{"items", ""}}, {{"list", false}}, "."},
      {"<!--if:a-->1<!--end:a--><!--if:b-->2<!--end:b-->", {}, {{"a", false}, {"b", true}}, "2"},
      {"<!--if:a-->1<!--end:a--><!--if:b-->2<!--end:b-->", {}, {{"a", true}, {"b", false}}, "1"},
      {"<!--if:a--><!-- kept? --><!--end:a-->", {}, {{"a", false}}, ""},
      {"caf\xC3\xA9 <!--slot:tag-2-->\n", {{"tag-2", "\xE2\x80\x94"}}, {}, "caf\xC3\xA9 \xE2\x80\x94\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(fill(c.page, c.slots, c.blocks), c.filled);
  }
}

TEST(PageTemplate, DisagreementsBetweenPageAndCodeThrow) {
  // `message` is only a fragment that the exception's text must contain.
  struct Broken {
    std::string_view page;
    std::vector<Slot> slots;
    std::vector<Block> blocks;
    std::string_view message;
  };
  // The third row hands over a twice for one marker and expects a count of 0, not 1. An unclosed
  // block must be reported whether it is kept or dropped, hence the two rows that differ in the
  // flag alone.
  const Broken cases[] = {
      {"<p></p>", {{"cards", "x"}}, {}, "slot 'cards' is marked 0 times"},
      {"<!--slot:a--><!--slot:a-->", {{"a", "x"}}, {}, "slot 'a' is marked 2 times"},
      {"<!--slot:a-->", {{"a", "x"}, {"a", "y"}}, {}, "slot 'a' is marked 0 times"},
      {"<!--slot:stray-->", {}, {}, "slot 'stray', which nothing fills"},
      {"<!--if:stray-->x<!--end:stray-->", {}, {}, "block 'stray', which nothing fills"},
      {"<p></p>", {}, {{"skipped", true}}, "block 'skipped' is marked 0 times"},
      {"<!--if:a-->x<!--end:a--><!--if:a-->y<!--end:a-->", {}, {{"a", true}}, "block 'a' is marked 2 times"},
      {"<!--if:a-->x", {}, {{"a", true}}, "block 'a' is not closed"},
      {"<!--if:a-->x", {}, {{"a", false}}, "block 'a' is not closed"},
      {"x<!--end:a-->", {}, {}, "<!--end:a--> closes no open block"},
      {"<!--if:a-->x<!--end:b-->", {}, {{"a", true}}, "<!--end:b--> closes no open block"},
      {"<!--if:a--><!--if:b--><!--end:b--><!--end:a-->", {}, {{"a", true}, {"b", true}}, "opens inside block 'a'"},
      {"<!-- slot:a -->", {{"a", "x"}}, {}, "malformed marker <!-- slot:a -->"},
      {"<!--slot:Cards-->", {{"Cards", "x"}}, {}, "malformed marker"},
      {"<!--slot:-->", {}, {}, "malformed marker"},
      {"<!--if:a b-->", {}, {}, "malformed marker"},
      {"<p><!--slot:a</p>", {{"a", "x"}}, {}, "a comment is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    try {
      fill(c.page, c.slots, c.blocks);
      // Reached only when fill() returned. The failure is recorded without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_TRUE(std::string_view(error.what()).contains(c.message)) << error.what();
    }
  }
}

// The build writes every byte of the page file into the program: none may be lost at a line end,
// at the end of the file or in a multi-byte character.
TEST(PageTemplate, PreviewPageIsCompiledInUnchanged) {
  // Binary mode keeps the stream from translating line ends, which would hide the very differences
  // looked for.
  std::ifstream in(std::filesystem::path(TESSEL_SOURCE_DIR) / "core/web/preview_page.html", std::ios::binary);
  // Stops here because an unopened file would otherwise be compared as an empty one.
  ASSERT_TRUE(in);
  std::ostringstream file;
  file << in.rdbuf();
  EXPECT_EQ(preview::kPageTemplate, file.str());
}

}  // namespace
}  // namespace tessel::core::page_template
