/*
 * Passes short texts to man_page::escape and compares the roff source it returns.
 */
#include "manual/man_page.h"

#include <gtest/gtest.h>

namespace tessel::cli {
namespace {

TEST(ManPage, EscapesTextThatRoffWouldReadAsMarkup) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  // Roff reads a dot or single quote as a request only at the start of a line, so \& is put there,
  // also after a line feed, while a.b 'c' stays as it is. Other characters outside ASCII turn into
  // their code point, but the em dash has a name.
  const Case cases[] = {
      {"plain text", "Show the version", "Show the version"},
      {"backslash", "a\\b", "a\\eb"},
      {"hyphens are minus signs", "--output-dir <DIR>", "\\-\\-output\\-dir <DIR>"},
      {"a leading dot is not a request", ".hidden", "\\&.hidden"},
      {"a leading quote is not a request", "'#ffffff' colour", "\\&'#ffffff' colour"},
      {"a dot after a line feed", "one\n.two", "one\n\\&.two"},
      {"dots and quotes inside a line stay", "a.b 'c'", "a.b 'c'"},
      {"em dash", "in — out", "in \\(em out"},
      {"other characters by code point", "é◇", "\\[u00E9]\\[u25C7]"},
      {"control characters dropped", "a\tb\x1b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(man_page::escape(c.text), c.want);
  }
}

}  // namespace
}  // namespace tessel::cli
