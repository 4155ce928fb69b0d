/*
 * Reads JSON text with read and inspects the tree of values that comes back. Numbers keep the
 * characters of the source, strings are decoded, and an escaped lone surrogate is stored as three
 * bytes. string_member is where such a string is refused, so one that is not asked for does no
 * harm.
 */
#include "upgrade/json_reader.h"

#include <gtest/gtest.h>

namespace tessel::cli::json_reader {
namespace {

using Kind = Value::Kind;

bool never(std::span<const std::string>, std::string_view) { return false; }

TEST(JsonReader, KeepsNumbersAndStringsAsWritten) {
  // Both the 400 digits and the exponent lie far outside a double, whose largest value is about
  // 1.8e308, so a reader that converted the number could not give this text back.
  const std::string huge = "-" + std::string(400, '9') + ".5e+99999";
  const std::string text =
      R"({"n":1e400,"z":-0,"huge":)" + huge +
      R"(,"s":"\" 1e400 \\","pair":"\uD83D\uDE00","lone":"a\uDC00b\uD800","list":[1e999,{"x":"\uDBFF"}],)"
      R"("\uD800":1,"\uD801":2,"\uFFFD":3,"t":true})";
  auto document = read(text, never);
  ASSERT_TRUE(document) << document.error().chain();
  struct Case {
    std::string name;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"n", Kind::Number, "1e400"},
      {"z", Kind::Number, "-0"},
      {"huge", Kind::Number, huge},
      {"s", Kind::String, "\" 1e400 \\"},
      {"pair", Kind::String, "\xF0\x9F\x98\x80"},
      {"lone", Kind::String,
       "a\xED\xB0\x80"
       "b\xED\xA0\x80"},
      {"list", Kind::Array, ""},
      {"\xED\xA0\x80", Kind::Number, "1"},  // names that differ only in their lone surrogates stay apart
      {"\xED\xA0\x81", Kind::Number, "2"},
      {"\xEF\xBF\xBD", Kind::Number, "3"},
      {"t", Kind::Boolean, ""},
  };
  EXPECT_EQ(document->members.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = document->members.find(c.name);
    ASSERT_NE(found, document->members.end());
    EXPECT_EQ(found->second.kind, c.kind);
    EXPECT_EQ(found->second.text, c.text);
  }
}

TEST(JsonReader, AStringThatIsReadMustBeText) {
  auto document = read(R"({"pair":"\uD83D\uDE00","lone":"a\uDC00","number":1e400})", never);
  ASSERT_TRUE(document) << document.error().chain();
  EXPECT_EQ(string_member(*document, "pair").value_or("?"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(string_member(*document, "lone").error().chain(), "member \"lone\" names a lone surrogate");
  EXPECT_EQ(string_member(*document, "number").error().chain(), "member \"number\" is not a string");
  EXPECT_EQ(string_member(*document, "none").error().chain(), "missing member \"none\"");
}

}  // namespace
}  // namespace tessel::cli::json_reader
