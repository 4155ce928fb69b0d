// child_values.h: attribute and style values of an SVG document, read the way the renderer's CSS parser
// reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::core::svg_values {

// CSS white space: space, tab, line feed, carriage return, form feed.
bool is_space(char c);
std::string_view trimmed(std::string_view text);

// Whether `text` is `word`, which is in lower case, with ASCII letters in either case.
bool is_word(std::string_view text, std::string_view word);

// The finite numbers at the start of `text`, separated by white space or commas, each with an optional
// sign, fraction and exponent, into `out`; stops at the first thing that is not one. Returns how many
// were read.
std::size_t read_numbers(std::string_view text, std::span<double> out);

struct Integer {
  bool negative = false;
  // Saturates at the largest uint64_t, as the renderer clamps an integer too large for it.
  std::uint64_t magnitude = 0;
};

// An integer between optional white space: an optional sign and digits, no fraction, no exponent.
// Nothing for anything else.
std::optional<Integer> read_integer(std::string_view text);

// The ids named by the url(#id) references in a CSS value, quoted or not, "url" in any case.
std::vector<std::string_view> fragment_urls(std::string_view css);

// The declarations of a style attribute as name and value, the name trimmed. Semicolons inside
// parentheses do not end a declaration; text without a colon is no declaration.
std::vector<std::pair<std::string_view, std::string_view>> declarations(std::string_view style);

// A function in a CSS value: its name and the whole call, name and parentheses included.
struct FunctionCall {
  std::string_view name;
  std::string_view call;
};

// The function calls at the top level of a value such as a filter list ("url(#a) blur(2px)"), in order;
// nested calls stay inside their caller and other words are skipped. An unclosed call runs to the end.
std::vector<FunctionCall> function_calls(std::string_view value);

}  // namespace tessel::core::svg_values
