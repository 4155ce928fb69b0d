/*
 * Scans CSS and attribute values by hand, without building a syntax tree. The text scanners return
 * views into their argument, so the caller's text must outlive the results. A style attribute is
 * first split into declarations, whose values can then be searched for function calls or fragment
 * references. Malformed input produces fewer results or nothing, not an error.
 */
#include "svg/child_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "saturating.h"

namespace tessel::core::svg_values {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index just past the parenthesis that closes the one at `open`, or the end of the text.
std::size_t past_closing(std::string_view text, std::size_t open) {
  // The character at `open` raises the depth to 1, so zero is reached only at its partner: for
  // "a(b(c)d)e" and `open` 1 the result is 8.
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (depth == 0) return i + 1;
  }
  return text.size();
}

}  // namespace

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only `text` is lowered, so a `word` containing capitals would not match them. Comparing sizes
// first keeps std::equal inside `word`.
bool is_word(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return lower(a) == b; });
}

// "10, -5 3px" yields 10, -5 and 3, then stops at "px". A full `out` also ends the reading.
std::size_t read_numbers(std::string_view text, std::span<double> out) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (count < out.size()) {
    while (at != end && (is_space(*at) || *at == ',')) ++at;
    // from_chars takes a minus sign but not a plus sign, which CSS allows.
    if (at != end && *at == '+') ++at;
    double value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    // from_chars also accepts "inf" and "nan", which the finiteness test turns away.
    if (error != std::errc{} || !std::isfinite(value)) break;
    out[count++] = value;
    at = next;
  }
  return count;
}

std::optional<Integer> read_integer(std::string_view text) {
  text = trimmed(text);
  Integer integer;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    integer.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign without digits is no integer.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    integer.magnitude =
        saturating::add(saturating::multiply(integer.magnitude, 10), static_cast<std::uint64_t>(c - '0'));
  }
  return integer;
}

// For "url( '#a' )" the result is "a". References to anything but a fragment are passed over.
std::vector<std::string_view> fragment_urls(std::string_view css) {
  std::vector<std::string_view> ids;
  for (std::size_t at = 0; at + 4 <= css.size(); ++at) {
    if (!is_word(css.substr(at, 4), "url(")) continue;
    std::size_t i = at + 4;
    while (i < css.size() && is_space(css[i])) ++i;
    const bool quoted = i < css.size() && (css[i] == '"' || css[i] == '\'');
    // An unquoted reference uses the closing parenthesis as its quote, so one loop ends both
    // forms.
    const char quote = quoted ? css[i++] : ')';
    if (i >= css.size() || css[i] != '#') continue;
    const std::size_t start = ++i;
    while (i < css.size() && css[i] != ')' && css[i] != quote && !is_space(css[i])) ++i;
    ids.push_back(css.substr(start, i - start));
    // The loop's own increment then resumes at the character that ended the id.
    at = i - 1;
  }
  return ids;
}

std::vector<std::pair<std::string_view, std::string_view>> declarations(std::string_view style) {
  std::vector<std::pair<std::string_view, std::string_view>> found;
  while (!style.empty()) {
    // Jumping over whole parentheses keeps "fill:url(a;b);x:1" at two declarations.
    std::size_t end = 0;
    while (end < style.size() && style[end] != ';') end = style[end] == '(' ? past_closing(style, end) : end + 1;
    const std::string_view declaration = style.substr(0, end);
    style.remove_prefix(std::min(end + 1, style.size()));
    // Only the first colon separates, so a value such as "url(data:x)" keeps its own.
    const std::size_t colon = declaration.find(':');
    if (colon != std::string_view::npos)
      found.emplace_back(trimmed(declaration.substr(0, colon)), declaration.substr(colon + 1));
  }
  return found;
}

std::vector<FunctionCall> function_calls(std::string_view value) {
  std::vector<FunctionCall> calls;
  for (std::size_t at = 0; at < value.size();) {
    std::size_t end = at;
    while (end < value.size() && !is_space(value[end]) && value[end] != '(' && value[end] != ')') ++end;
    if (end < value.size() && value[end] == '(') {
      // Continuing after the closing parenthesis is what keeps nested calls out of the list.
      const std::size_t close = past_closing(value, end);
      calls.push_back({value.substr(at, end - at), value.substr(at, close - at)});
      at = close;
    } else {
      // On a space or a stray ")" `end` equals `at`, so at least one step is forced; otherwise the
      // loop would never finish.
      at = std::max(end, at + 1);
    }
  }
  return calls;
}

}  // namespace tessel::core::svg_values
