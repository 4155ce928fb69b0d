/*
 * Splits CSS text into tokens in one left-to-right pass over its bytes. Each token records the
 * byte range it covers and, for some kinds, a value with escapes already resolved. A single cursor
 * is shared by the whole scanner: a dispatcher picks a routine from the next few bytes, and that
 * routine moves the cursor past what it takes. Each token begins where the one before it ended, so
 * the ranges cover the text without gaps and callers can edit the source by offset. Malformed
 * input fails nothing; it becomes a token of its own kind or a delimiter.
 */
#include "svg/child_css_tokens.h"

#include <algorithm>
#include <cstdint>

namespace tessel::core::css {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_whitespace(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// Bytes from 0x80 up count as name characters without being decoded, so non-ASCII letters in UTF-8
// stay inside names.
bool is_ident_start(char c) { return is_letter(c) || is_non_ascii(c) || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '-'; }
// Tab, line feed, form feed and carriage return are left out: they are white space, which
// url_token handles first.
bool is_non_printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// Expects a character that passed is_hex. Setting bit 0x20 folds upper case to lower: 'B' (0x42)
// becomes 'b' (0x62), giving 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Encodes one code point; 0xE9, for example, gives the bytes C3 A9. Surrogates and values that are
// too large are not checked here, so take_escape replaces them first.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (at_ < text_.size()) {
      const std::size_t begin = at_;
      Token token{TokenKind::Delim, begin, begin, {}};
      token.kind = next(token.value);
      // The text gathered before the fault is dropped. Otherwise a broken string starting with "#"
      // could pass for an internal URL in the sheet's reference search.
      if (token.kind == TokenKind::BadUrl || token.kind == TokenKind::BadString) token.value.clear();
      token.end = at_;
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

 private:
  // Gives NUL past the end, so lookahead needs no bounds check. A real NUL in the text looks the
  // same; has() tells the two apart.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool has(std::size_t ahead = 0) const { return at_ + ahead < text_.size(); }

  // A backslash that starts an escape: not followed by a line break.
  bool escape_at(std::size_t ahead) const { return peek(ahead) == '\\' && !is_newline(peek(ahead + 1)); }

  bool ident_starts_at(std::size_t ahead) const {
    const char first = peek(ahead);
    if (first == '-') {
      const char second = peek(ahead + 1);
      return (has(ahead + 1) && (is_ident_start(second) || second == '-')) || escape_at(ahead + 1);
    }
    if (has(ahead) && is_ident_start(first)) return true;
    return first == '\\' && escape_at(ahead);
  }

  // Only looks ahead and consumes nothing. "+.5" and "-3" start a number, "+." and "-a" do not.
  bool number_starts_at(std::size_t ahead) const {
    const char first = peek(ahead);
    if (first == '+' || first == '-') ++ahead;
    if (is_digit(peek(ahead))) return true;
    return peek(ahead) == '.' && is_digit(peek(ahead + 1));
  }

  void skip_newline() {
    if (peek() == '\r' && peek(1) == '\n') ++at_;
    ++at_;
  }

  // One whole UTF-8 sequence, as it stands; NUL becomes U+FFFD. A sequence cut short ends where its
  // continuation bytes do, so that it never swallows the character after it.
  void take_character(std::string& out) {
    const auto lead = static_cast<unsigned char>(peek());
    if (lead == 0) {
      append_utf8(out, kReplacement);
      ++at_;
      return;
    }
    // A stray continuation byte matches none of the lead ranges, so it is copied alone.
    std::size_t length = 1;
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    std::size_t taken = 1;
    while (taken < length && has(taken) && (static_cast<unsigned char>(peek(taken)) & 0xC0) == 0x80) ++taken;
    out.append(text_.substr(at_, taken));
    at_ += taken;
  }

  // After the backslash of a valid escape.
  void take_escape(std::string& out) {
    if (!has()) {
      append_utf8(out, kReplacement);
      return;
    }
    if (!is_hex(peek())) {
      take_character(out);
      return;
    }
    char32_t code_point = 0;
    // At most six digits are read, so the value cannot overflow. In "\26 B" the digits give 2 * 16
    // + 6 = 0x26, "&".
    for (int digits = 0; digits < 6 && is_hex(peek()); ++digits, ++at_)
      code_point = code_point * 16 + static_cast<char32_t>(hex_value(peek()));
    // One white space character ends the escape and belongs to it, with CR LF counting as one. It
    // keeps a following hex digit out of the number, as the "B" in "\26 B".
    if (is_newline(peek()))
      skip_newline();
    else if (is_whitespace(peek()))
      ++at_;
    if (code_point == 0 || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > kMaxCodePoint)
      code_point = kReplacement;
    append_utf8(out, code_point);
  }

  void take_name(std::string& out) {
    while (has()) {
      if (is_ident_char(peek())) {
        take_character(out);
      } else if (escape_at(0)) {
        ++at_;
        take_escape(out);
      } else {
        return;
      }
    }
  }

  void skip_whitespace() {
    while (has() && is_whitespace(peek())) {
      if (is_newline(peek()))
        skip_newline();
      else
        ++at_;
    }
  }

  TokenKind string_token(char quote, std::string& out) {
    ++at_;
    while (has()) {
      const char c = peek();
      if (c == quote) {
        ++at_;
        return TokenKind::String;
      }
      // The line break is not consumed; it starts the next token, as white space.
      if (is_newline(c)) return TokenKind::BadString;
      if (c == '\\') {
        ++at_;
        if (!has()) break;
        // An escaped line break continues the string and adds nothing to its value.
        if (is_newline(peek()))
          skip_newline();
        else
          take_escape(out);
        continue;
      }
      take_character(out);
    }
    // A string still open at the end of the text counts as complete.
    return TokenKind::String;
  }

  // Only a dimension's unit reaches the value: "12.5px" stores "px", while plain numbers and
  // percentages store nothing.
  TokenKind numeric_token(std::string& out) {
    if (peek() == '+' || peek() == '-') ++at_;
    while (is_digit(peek())) ++at_;
    if (peek() == '.' && is_digit(peek(1))) {
      at_ += 2;
      while (is_digit(peek())) ++at_;
    }
    // An "e" is an exponent only when a digit, or a sign and a digit, follows. So "1e3" is one
    // number, while "1em" is left to become a dimension with the unit "em".
    if ((peek() == 'e' || peek() == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
      at_ += 2;
      while (is_digit(peek())) ++at_;
    }
    if (ident_starts_at(0)) {
      take_name(out);
      return TokenKind::Dimension;
    }
    if (peek() == '%') {
      ++at_;
      return TokenKind::Percentage;
    }
    return TokenKind::Number;
  }

  // What is left of a malformed url( token, up to its ")" or the end.
  TokenKind bad_url_rest() {
    while (has()) {
      if (peek() == ')') {
        ++at_;
        break;
      }
      // Escapes are stepped over whole, so that "\)" does not end the token early.
      if (escape_at(0)) {
        ++at_;
        std::string ignored;
        take_escape(ignored);
      } else {
        ++at_;
      }
    }
    return TokenKind::BadUrl;
  }

  TokenKind url_token(std::string& out) {
    skip_whitespace();
    while (has()) {
      const char c = peek();
      if (c == ')') {
        ++at_;
        return TokenKind::Url;
      }
      // White space may only trail the URL: "url(a )" is valid, "url(a b)" is malformed.
      if (is_whitespace(c)) {
        skip_whitespace();
        if (!has()) break;
        if (peek() == ')') {
          ++at_;
          return TokenKind::Url;
        }
        return bad_url_rest();
      }
      if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) return bad_url_rest();
      if (c == '\\') {
        if (!escape_at(0)) return bad_url_rest();
        ++at_;
        take_escape(out);
        continue;
      }
      take_character(out);
    }
    return TokenKind::Url;
  }

  TokenKind ident_like(std::string& out) {
    take_name(out);
    if (peek() != '(') return TokenKind::Ident;
    ++at_;
    // The comparison sees resolved escapes, so "u\72l(" is recognised as well.
    if (!is_name(out, "url")) return TokenKind::Function;
    // A quoted argument makes url( an ordinary function; the white space before it, all but one
    // character, belongs to the function token.
    while (is_whitespace(peek()) && is_whitespace(peek(1))) ++at_;
    // At most one white space character is left here, so looking one further is enough to find a
    // quote.
    const char first = is_whitespace(peek()) ? peek(1) : peek();
    if (first == '"' || first == '\'') return TokenKind::Function;
    // Drops the function name, so the value will hold the URL alone.
    out.clear();
    return url_token(out);
  }

  TokenKind next(std::string& value) {
    const char c = peek();
    if (c == '/' && peek(1) == '*') {
      const std::size_t close = text_.find("*/", at_ + 2);
      at_ = close == std::string_view::npos ? text_.size() : close + 2;
      return TokenKind::Comment;
    }
    if (is_whitespace(c)) {
      skip_whitespace();
      return TokenKind::Whitespace;
    }
    switch (c) {
      case '"':
      case '\'': return string_token(c, value);
      case '(': ++at_; return TokenKind::OpenParen;
      case ')': ++at_; return TokenKind::CloseParen;
      case '[': ++at_; return TokenKind::OpenSquare;
      case ']': ++at_; return TokenKind::CloseSquare;
      case '{': ++at_; return TokenKind::OpenCurly;
      case '}': ++at_; return TokenKind::CloseCurly;
      case ',': ++at_; return TokenKind::Comma;
      case ':': ++at_; return TokenKind::Colon;
      case ';': ++at_; return TokenKind::Semicolon;
      default: break;
    }
    if (c == '#' && (is_ident_char(peek(1)) || escape_at(1))) {
      ++at_;
      take_name(value);
      return TokenKind::Hash;
    }
    if ((c == '+' || c == '-' || c == '.' || is_digit(c)) && number_starts_at(0)) return numeric_token(value);
    // Must precede the identifier test below, which would accept "--" as the start of a name.
    if (c == '-' && peek(1) == '-' && peek(2) == '>') {
      at_ += 3;
      return TokenKind::Cdc;
    }
    if (c == '<' && text_.substr(at_ + 1).starts_with("!--")) {
      at_ += 4;
      return TokenKind::Cdo;
    }
    if (c == '@' && ident_starts_at(1)) {
      ++at_;
      take_name(value);
      return TokenKind::AtKeyword;
    }
    if (ident_starts_at(0)) return ident_like(value);
    // Whatever matched nothing above is consumed as a single character, so run() advances on every
    // turn and ends.
    take_character(value);
    return TokenKind::Delim;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Tokenizer(text).run(); }

// Only `name` is case-folded, and only in ASCII, so the word must be given in lower case. The size
// check comes first because std::equal reads as many characters from the word as `name` has.
bool is_name(std::string_view name, std::string_view lower_case_word) {
  return name.size() == lower_case_word.size() &&
         std::equal(name.begin(), name.end(), lower_case_word.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

}  // namespace tessel::core::css
