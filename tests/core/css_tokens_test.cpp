/*
 * Checks the CSS tokenizer by writing its output back as readable text. Each input goes through
 * tokenize, and described prints the tokens as kind names with their decoded values while checking
 * that their ranges join up from the first byte to the last. The tables pair an input with its
 * expected description, for URLs, for text with escapes, and for numbers with punctuation. The
 * last test covers the name comparison by itself.
 */
#include "svg/child_css_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::core::css {
namespace {

std::string_view kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Ident: return "ident";
    case TokenKind::Function: return "function";
    case TokenKind::AtKeyword: return "at";
    case TokenKind::Hash: return "hash";
    case TokenKind::String: return "string";
    case TokenKind::BadString: return "bad-string";
    case TokenKind::Url: return "url";
    case TokenKind::BadUrl: return "bad-url";
    case TokenKind::Delim: return "delim";
    case TokenKind::Number: return "number";
    case TokenKind::Percentage: return "percentage";
    case TokenKind::Dimension: return "dimension";
    case TokenKind::Whitespace: return "ws";
    case TokenKind::Comment: return "comment";
    case TokenKind::Cdo: return "cdo";
    case TokenKind::Cdc: return "cdc";
    case TokenKind::Colon: return ":";
    case TokenKind::Semicolon: return ";";
    case TokenKind::Comma: return ",";
    case TokenKind::OpenSquare: return "[";
    case TokenKind::CloseSquare: return "]";
    case TokenKind::OpenParen: return "(";
    case TokenKind::CloseParen: return ")";
    case TokenKind::OpenCurly: return "{";
    case TokenKind::CloseCurly: return "}";
  }
  // Reached only by a value outside the enumerators above; with no default label, a compiler can
  // warn when a new kind lacks its case.
  return "?";
}

// "kind(value)" for each token, separated by spaces; the tokens must cover the text without gaps.
std::string described(std::string_view text) {
  const auto tokens = tokenize(text);
  std::string out;
  std::size_t at = 0;
  for (const Token& token : tokens) {
    EXPECT_EQ(token.begin, at) << "gap or overlap before a " << kind_name(token.kind);
    EXPECT_GT(token.end, token.begin);
    at = token.end;
    if (!out.empty()) out += ' ';
    out += kind_name(token.kind);
    // An empty value prints no parentheses, so a lone quote at the end of the text shows as plain
    // "string".
    if (!token.value.empty()) out += "(" + token.value + ")";
  }
  // Catches text dropped after the last token, which the checks in the loop can not see.
  EXPECT_EQ(at, text.size());
  return out;
}

TEST(CssTokens, UrlsInEveryForm) {
  // An unquoted URL is one token holding its unescaped text; a quoted one is a function with a
  // string inside. A bad URL runs on to the next closing parenthesis, and a good one may end with
  // the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"url(a.png)", "url(a.png)"},
      {"URL(  #g  )", "url(#g)"},
      {"\\75 rl(x)", "url(x)"},
      {"u\\72l(x", "url(x)"},
      {"url(x\\29 y)", "url(x)y)"},
      {"url(x\\))", "url(x))"},
      {"url(a b)", "bad-url"},
      {"url(a\"b) c", "bad-url ws ident(c)"},
      {"url(a\\\nb) c", "bad-url ws ident(c)"},
      {"url(a(b) c", "bad-url ws ident(c)"},
      {"url( \"x\" )", "function(url) ws string(x) ws )"},
      {"url(  'x')", "function(url) ws string(x) )"},
      {"src(\"x\")", "function(src) string(x) )"},
      {"urls(x)", "function(urls) ident(x) )"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(described(text), want);
  }
}

TEST(CssTokens, CommentsStringsAndEscapes) {
  // Zero, a number above 10FFFF and the surrogate D800 each become U+FFFD, hence three of them in
  // a row.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/* url(x) */a", "comment ident(a)"},
      {"/* open", "comment"},
      {"a/**/b", "ident(a) comment ident(b)"},
      {"'a\\'b' \"c", "string(a'b) ws string(c)"},
      {"'a\nb'", "bad-string ws ident(b) string"},
      {"'a\\\nb'", "string(ab)"},
      {"'\\41 B'", "string(AB)"},
      {"'\\0 \\110000\\D800'", "string(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)"},
      {"#a\\.b #1 # x", "hash(a.b) ws hash(1) ws delim(#) ws ident(x)"},
      {"@\\69mport @ x", "at(import) ws delim(@) ws ident(x)"},
      {"\\\n", "delim(\\) ws"},
      {"caf\xC3\xA9 \xE2\x80\x94", "ident(caf\xC3\xA9) ws ident(\xE2\x80\x94)"},
      // A sequence cut short takes nothing that follows it.
      {"url(#\xD1\\2c x)", "url(#\xD1,x)"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(described(text), want);
  }
}

TEST(CssTokens, NumbersPunctuationAndMarkers) {
  // An e starts an exponent only when digits follow: 1.5e3px has the unit px, but 1e has the unit
  // e.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.5e3px 50% +.5 -2", "dimension(px) ws percentage ws number ws number"},
      {"1e 1e+ 1.x", "dimension(e) ws dimension(e) delim(+) ws number delim(.) ident(x)"},
      {"-x --y -", "ident(-x) ws ident(--y) ws delim(-)"},
      {"<!-- a -->", "cdo ws ident(a) ws cdc"},
      {"a{b:c;d,e}[f](g)", "ident(a) { ident(b) : ident(c) ; ident(d) , ident(e) } [ ident(f) ] ( ident(g) )"},
      {"\r\n\f\t x", "ws ident(x)"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(described(text), want);
  }
}

TEST(CssTokens, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(is_name("URL", "url"));
  EXPECT_TRUE(is_name("Import", "import"));
  EXPECT_FALSE(is_name("urls", "url"));
  // The first two bytes are a dotless i, which Unicode case mapping turns into I; only ASCII
  // letters may match.
  EXPECT_FALSE(is_name("\xC4\xB1mport", "import"));
}

}  // namespace
}  // namespace tessel::core::css
