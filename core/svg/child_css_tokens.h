// child_css_tokens.h: CSS text cut into the tokens every CSS parser sees, with where each one lies.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core::css {

enum class TokenKind {
  Ident,
  Function,
  AtKeyword,
  Hash,
  String,
  BadString,
  Url,
  BadUrl,
  Delim,
  Number,
  Percentage,
  Dimension,
  Whitespace,
  Comment,
  Cdo,
  Cdc,
  Colon,
  Semicolon,
  Comma,
  OpenSquare,
  CloseSquare,
  OpenParen,
  CloseParen,
  OpenCurly,
  CloseCurly,
};

struct Token {
  TokenKind kind;
  // The token's bytes in the text: [begin, end).
  std::size_t begin;
  std::size_t end;
  // With escapes resolved: the name of an Ident, Function (without its "("), AtKeyword (without "@")
  // or Hash (without "#"); the contents of a String or Url; the character of a Delim. Empty otherwise.
  std::string value;
};

// The tokens of `text` as the CSS syntax defines them, comments included as tokens of their own so
// that the tokens cover the text without gaps. Carriage returns and form feeds count as line feeds,
// and NUL or an escape of an invalid code point reads as U+FFFD. Linear in the length of the text.
std::vector<Token> tokenize(std::string_view text);

// Whether the name equals `lower_case_word` with ASCII letters in either case.
bool is_name(std::string_view name, std::string_view lower_case_word);

}  // namespace tessel::core::css
