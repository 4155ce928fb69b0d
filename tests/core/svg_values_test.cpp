/*
 * Runs small text readers for SVG and CSS values over tables of inputs, each paired with the exact
 * result expected. Every test loops over its own table and puts the input in a scoped trace, so a
 * failure names its row. Results are compared whole, so order, count and blanks inside a piece all
 * matter; a declaration's name, for instance, comes back trimmed while its value keeps its spaces.
 */
#include "svg/child_values.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::core::svg_values {
namespace {

TEST(SvgValues, ReadsLeadingNumbers) {
  const std::pair<std::string_view, std::vector<double>> cases[] = {
      {"1 2.5", {1, 2.5}}, {" +3,-4e1 ", {3, -40}}, {"0 0 24 12 99", {0, 0, 24}},
      {"12px 4", {12}},    {".5,,6", {0.5, 6}},     {"inf 1", {}},
      {"nan", {}},         {"1e999", {}},           {"", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Three slots cap the result: "0 0 24 12 99" gives 0, 0, 24 and the last two numbers are
    // dropped.
    std::array<double, 3> out{};
    const std::size_t count = read_numbers(text, out);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + count), want);
  }
}

TEST(SvgValues, ReadsIntegersWithoutFractionOrExponent) {
  // One past this maximum, 18446744073709551616, is expected to saturate here, not to be refused.
  constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::string_view, std::optional<std::pair<bool, std::uint64_t>>> cases[] = {
      {"7", std::pair{false, 7}}, {"\t+12 ", std::pair{false, 12}},
      {"-3", std::pair{true, 3}}, {"18446744073709551616", std::pair{false, kSaturated}},
      {"1.0", std::nullopt},      {"5e1", std::nullopt},
      {"1 2", std::nullopt},      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto integer = read_integer(text);
    EXPECT_EQ(integer ? std::optional(std::pair{integer->negative, integer->magnitude}) : std::nullopt, want);
  }
}

TEST(SvgValues, FindsFragmentUrls) {
  // A URL naming another document yields nothing, url(#) yields an empty id, and an unclosed
  // url(#e still yields e.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"url(#a)", {"a"}},
      {R"(URL( "#b" ) red, Url('#c'))", {"b", "c"}},
      {"url(other.svg#d) url(#)", {""}},
      {"url(#e", {"e"}},
      {"none", {}},
      {"u r l(#f)", {}},
  };
  for (const auto& [css, want] : cases) {
    SCOPED_TRACE(css);
    EXPECT_EQ(fragment_urls(css), want);
  }
}

TEST(SvgValues, SplitsStyleDeclarations) {
  using Declarations = std::vector<std::pair<std::string_view, std::string_view>>;
  // Semicolons inside parentheses don't split a value. A piece without a colon is dropped, while
  // ":empty" keeps an empty name.
  const std::pair<std::string_view, Declarations> cases[] = {
      {"fill:red; Filter : url(#a) ;", {{"fill", "red"}, {"Filter", " url(#a) "}}},
      {"filter: drop-shadow(1px 1px rgb(0;0;0)) blur(1px);x:y",
       {{"filter", " drop-shadow(1px 1px rgb(0;0;0)) blur(1px)"}, {"x", "y"}}},
      {"no colon; :empty", {{"", "empty"}}},
      {"a:(b;c", {{"a", "(b;c"}}},
      {"", {}},
  };
  for (const auto& [style, want] : cases) {
    SCOPED_TRACE(style);
    EXPECT_EQ(declarations(style), want);
  }
}

TEST(SvgValues, ListsTopLevelFunctionCalls) {
  // Nested calls such as rgb() stay inside their outer call, bare words are skipped, and an
  // unclosed call runs to the end.
  const std::pair<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> cases[] = {
      {"url(#a) blur(2px)", {{"url", "url(#a)"}, {"blur", "blur(2px)"}}},
      {" drop-shadow(1px 2px rgb(0, 0, 0))none grayscale(1",
       {{"drop-shadow", "drop-shadow(1px 2px rgb(0, 0, 0))"}, {"grayscale", "grayscale(1"}}},
      {"none", {}},
      {") (x)", {{"", "(x)"}}},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    std::vector<std::pair<std::string_view, std::string_view>> got;
    for (const auto& [name, call] : function_calls(value)) got.emplace_back(name, call);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tessel::core::svg_values
