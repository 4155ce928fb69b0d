#include "svg/child_css_sheet.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "svg/child_css_tokens.h"

namespace tessel::core::css {
namespace {

// Tokens [first, last], both included.
struct Span {
  std::size_t first;
  std::size_t last;
};

bool is_insignificant(TokenKind kind) { return kind == TokenKind::Whitespace || kind == TokenKind::Comment; }

std::optional<TokenKind> closer_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Function:
    case TokenKind::OpenParen: return TokenKind::CloseParen;
    case TokenKind::OpenSquare: return TokenKind::CloseSquare;
    case TokenKind::OpenCurly: return TokenKind::CloseCurly;
    default: return std::nullopt;
  }
}

// Functions whose strings are URLs.
constexpr std::array<std::string_view, 5> kImageFunctions{"image-set", "-webkit-image-set", "image", "cross-fade",
                                                          "-webkit-cross-fade"};

bool is_image_function(std::string_view name) {
  return std::ranges::any_of(kImageFunctions, [&](std::string_view word) { return is_name(name, word); });
}

// Functions replaced by a value from elsewhere: a property, the environment, an attribute, a
// condition or a function the sheet defines.
bool is_substitution(std::string_view name) {
  return name.starts_with("--") || std::ranges::any_of(std::array<std::string_view, 4>{"var", "env", "attr", "if"},
                                                       [&](std::string_view word) { return is_name(name, word); });
}

// At-rules whose blocks hold rules as the top of a sheet does. An @scope's rules are held to the
// drawing like the others, whatever root its prelude names.
constexpr std::array<std::string_view, 7> kConditionalRules{"media",    "supports", "layer",         "container",
                                                            "document", "scope",    "starting-style"};

struct UrlReference {
  Span tokens;
  // The token that holds the URL: the url token itself, the string inside a function, or the function
  // token when it holds no string.
  std::size_t holder;
  // Empty for a malformed url( token or a function without a string.
  std::string url;

  bool internal() const { return url.starts_with('#'); }
};

// One piece of a style sheet or declaration list that a CSS parser keeps or drops as a whole: a
// declaration or an at-rule without a block, ending at its ";", or a rule, ending with its block.
struct Item {
  Span tokens;
  // The "{" that opens a rule's block, and the token that closes it (the end of the list when
  // nothing does).
  std::optional<std::size_t> block_open;
  std::size_t block_close = 0;
};

struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
};

bool is_name_character(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The text of a name with every character that could end it escaped.
std::string escaped(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (is_name_character(c))
      out += c;
    else
      out += fmt::format("\\{:x} ", static_cast<unsigned char>(c));
  }
  return out;
}

std::string applied(std::string_view text, std::vector<Edit> edits) {
  std::ranges::sort(edits, {}, &Edit::begin);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    if (edit.begin < at) continue;  // inside a piece already removed
    out.append(text.substr(at, edit.begin - at));
    out += edit.replacement;
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

// The text's tokens, how its blocks nest, and the URLs it names. Everything is found in one pass
// over the tokens, so that no nesting makes the work grow faster than the text.
class Sheet {
 public:
  explicit Sheet(std::string_view css) : text_(css), tokens_(tokenize(css)) {
    match_blocks();
    find_references();
  }

  std::string_view text() const { return text_; }
  const std::vector<Token>& tokens() const { return tokens_; }
  const std::vector<UrlReference>& references() const { return references_; }
  // The token that closes the block or function opened at `open`: the number of tokens when none does.
  std::size_t closer(std::size_t open) const { return closer_[open]; }

  // The items of the list held by tokens [first, end).
  std::vector<Item> items(std::size_t first, std::size_t end) const {
    std::vector<Item> found;
    std::size_t at = first;
    while (at < end) {
      while (at < end && is_insignificant(tokens_[at].kind)) ++at;
      if (at >= end) break;
      Item item{{at, end - 1}, std::nullopt};
      for (std::size_t i = at; i < end; ++i) {
        const TokenKind kind = tokens_[i].kind;
        if (kind == TokenKind::Semicolon) {
          item.tokens.last = i;
          break;
        }
        if (kind == TokenKind::OpenCurly) {
          item.block_open = i;
          item.block_close = std::min(closer_[i], end);
          item.tokens.last = std::min(closer_[i], end - 1);
          break;
        }
        if (closer_of(kind)) i = std::min(closer_[i], end - 1);
      }
      found.push_back(item);
      at = item.tokens.last + 1;
    }
    return found;
  }

  bool is_import(const Item& item) const {
    const Token& first = tokens_[item.tokens.first];
    return first.kind == TokenKind::AtKeyword && is_name(first.value, "import");
  }

  // The references that start inside the span.
  std::span<const UrlReference> references_in(Span span) const {
    const auto begin = std::ranges::lower_bound(references_, span.first, {},
                                                [](const UrlReference& reference) { return reference.tokens.first; });
    const auto end = std::ranges::upper_bound(references_, span.last, {},
                                              [](const UrlReference& reference) { return reference.tokens.first; });
    return {begin, end};
  }

  bool names_outside_url(Span span) const {
    return std::ranges::any_of(references_in(span),
                               [](const UrlReference& reference) { return !reference.internal(); });
  }

  Edit removal(Span span) const { return {tokens_[span.first].begin, tokens_[span.last].end, {}}; }

  bool is_at_rule(const Item& item) const { return tokens_[item.tokens.first].kind == TokenKind::AtKeyword; }

  // Calls `visit` for every item of the text, at every depth of nesting, with the rules whose
  // preludes `visit` accepts opened. `visit` also learns whether the item lies where a style rule's
  // selectors stand alone: at the top or inside conditions, not inside a rule or an @keyframes.
  template <typename Visit>
  void for_each_item(Visit visit) const {
    struct List {
      std::size_t first;
      std::size_t end;
      bool selectors_stand_alone;
    };
    std::vector<List> lists{{0, tokens_.size(), true}};
    while (!lists.empty()) {
      const List list = lists.back();
      lists.pop_back();
      for (const Item& item : items(list.first, list.end)) {
        if (!visit(item, list.selectors_stand_alone) || !item.block_open) continue;
        const bool conditional = is_at_rule(item) && std::ranges::any_of(kConditionalRules, [&](std::string_view word) {
                                   return is_name(tokens_[item.tokens.first].value, word);
                                 });
        lists.push_back({*item.block_open + 1, item.block_close, list.selectors_stand_alone && conditional});
      }
    }
  }

 private:
  void match_blocks() {
    closer_.assign(tokens_.size(), tokens_.size());
    std::vector<std::pair<std::size_t, TokenKind>> open;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const TokenKind kind = tokens_[i].kind;
      if (!open.empty() && kind == open.back().second) {
        closer_[open.back().first] = i;
        open.pop_back();
      } else if (const auto closer = closer_of(kind)) {
        open.emplace_back(i, *closer);
      }
    }
  }

  void find_references() {
    std::vector<std::size_t> image_function_ends;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      while (!image_function_ends.empty() && i > image_function_ends.back()) image_function_ends.pop_back();
      const Token& token = tokens_[i];
      switch (token.kind) {
        case TokenKind::Url: references_.push_back({{i, i}, i, token.value}); break;
        case TokenKind::BadUrl: references_.push_back({{i, i}, i, {}}); break;
        case TokenKind::Function:
          if (is_name(token.value, "url") || is_name(token.value, "src")) {
            const std::size_t end = closer_[i];
            std::size_t argument = i + 1;
            while (argument < end && is_insignificant(tokens_[argument].kind)) ++argument;
            const bool quoted = argument < end && tokens_[argument].kind == TokenKind::String;
            const std::size_t last = std::min(end, tokens_.size() - 1);
            references_.push_back({{i, last}, quoted ? argument : i, quoted ? tokens_[argument].value : std::string()});
            i = last;
          } else if (is_image_function(token.value)) {
            image_function_ends.push_back(closer_[i]);
          } else if (!image_function_ends.empty() && is_substitution(token.value)) {
            // Its value comes from elsewhere, a custom property say, where a string is no URL until
            // it lands here; unjudged, it counts as outside.
            references_.push_back({{i, std::min(closer_[i], tokens_.size() - 1)}, i, {}});
          }
          break;
        case TokenKind::AtKeyword:
          if (is_name(token.value, "import")) in_import_ = true;
          break;
        case TokenKind::String:
        case TokenKind::BadString:
          if (!image_function_ends.empty() || in_import_) references_.push_back({{i, i}, i, token.value});
          break;
        case TokenKind::Semicolon:
        case TokenKind::OpenCurly: in_import_ = false; break;
        default: break;
      }
    }
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  // For each token that opens a block or function, the token that closes it (the number of tokens
  // when nothing does); a closing token that matches no open block is ignored, as CSS parsers do.
  std::vector<std::size_t> closer_;
  std::vector<UrlReference> references_;
  // Inside the prelude of an @import rule, where every string is a URL.
  bool in_import_ = false;
};

// The edits that rename the internal URLs among `references` and, for a rule's prelude, its #id
// selectors.
void rename(const Sheet& sheet, Span span, bool prelude, const IdRenamer& renamer, std::vector<Edit>& edits) {
  if (prelude) {
    for (std::size_t i = span.first; i <= span.last; ++i) {
      const Token& token = sheet.tokens()[i];
      if (token.kind != TokenKind::Hash) continue;
      const std::string renamed = renamer(token.value);
      if (renamed != token.value) edits.push_back({token.begin + 1, token.end, escaped(renamed)});
    }
  }
  for (const UrlReference& reference : sheet.references_in(span)) {
    if (!reference.internal()) continue;
    const std::string_view id = std::string_view(reference.url).substr(1);
    const std::string renamed = renamer(id);
    if (renamed == id) continue;
    const Token& holder = sheet.tokens()[reference.holder];
    if (holder.kind == TokenKind::Url) {
      edits.push_back({holder.begin, holder.end, "url(#" + escaped(renamed) + ")"});
    } else {
      const char quote = sheet.text()[holder.begin];
      edits.push_back({holder.begin, holder.end, quote + ("#" + escaped(renamed)) + quote});
    }
  }
}

// A rule's selectors, tokens [first, end), narrowed to the element with the id `scope`, which stands
// for the source's root, and to what it holds: each selector once below that element and once with
// its first compound on it (":root" there meaning that element too). Both add one id to the
// selector's specificity, so the author's rules keep their order among themselves.
std::string scoped_selectors(const Sheet& sheet, std::size_t first, std::size_t end, const IdRenamer& renamer,
                             std::string_view scope) {
  const std::vector<Token>& tokens = sheet.tokens();
  const std::string scope_id = "#" + escaped(scope);
  const auto is_root = [&](std::size_t i, std::size_t stop) {
    return tokens[i].kind == TokenKind::Colon && i + 1 < stop && tokens[i + 1].kind == TokenKind::Ident &&
           is_name(tokens[i + 1].value, "root");
  };
  const auto text_of = [&](std::size_t from, std::size_t to, bool first_compound) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      const Token& token = tokens[i];
      if (token.kind == TokenKind::Hash) {
        out += "#" + escaped(renamer(token.value));
      } else if (first_compound && is_root(i, to)) {
        out += fmt::format("[id=\"{}\"]", std::string(scope));
        ++i;
      } else {
        out += sheet.text().substr(token.begin, token.end - token.begin);
      }
    }
    return out;
  };
  const auto is_combinator = [&](const Token& token) {
    return token.kind == TokenKind::Whitespace || token.kind == TokenKind::Comment ||
           (token.kind == TokenKind::Delim && (token.value == ">" || token.value == "+" || token.value == "~"));
  };
  std::string out;
  const auto add = [&](std::size_t from, std::size_t to) {
    while (from < to && is_insignificant(tokens[from].kind)) ++from;
    while (to > from && is_insignificant(tokens[to - 1].kind)) --to;
    if (!out.empty()) out += ", ";
    if (from == to) return;
    std::size_t compound_end = from;
    while (compound_end < to && !is_combinator(tokens[compound_end]))
      compound_end =
          closer_of(tokens[compound_end].kind) ? std::min(sheet.closer(compound_end), to - 1) + 1 : compound_end + 1;
    // After a type or universal selector (with its namespace, if any), where an id may follow.
    std::size_t at = from;
    const bool named =
        tokens[at].kind == TokenKind::Ident || (tokens[at].kind == TokenKind::Delim && tokens[at].value == "*");
    if (named) ++at;
    if (named && at + 1 < compound_end && tokens[at].kind == TokenKind::Delim && tokens[at].value == "|") at += 2;
    out += scope_id + " " + text_of(from, to, false) + ", ";
    out += text_of(from, at, true) + scope_id + text_of(at, compound_end, true) + text_of(compound_end, to, false);
  };
  std::size_t start = first;
  for (std::size_t i = first; i < end; ++i) {
    if (tokens[i].kind == TokenKind::Comma) {
      add(start, i);
      start = i + 1;
    } else if (closer_of(tokens[i].kind)) {
      i = std::min(sheet.closer(i), end - 1);
    }
  }
  add(start, end);
  return out;
}

// The subject of each selector in a rule's prelude, tokens [first, end).
std::vector<Subject> subjects(const Sheet& sheet, std::size_t first, std::size_t end) {
  const std::vector<Token>& tokens = sheet.tokens();
  std::vector<Subject> found;
  Subject subject;
  // A combinator since the last simple selector: the next one starts another compound.
  bool combinator = false;
  const auto simple = [&](Subject::Kind kind, const std::string& name) {
    if (std::exchange(combinator, false)) subject = {};
    if (kind > subject.kind) subject = {kind, name};
  };
  // A function's arguments and an attribute selector's brackets narrow nothing judged here.
  const auto skip_block = [&](std::size_t open) { return std::min(sheet.closer(open), end); };
  for (std::size_t i = first; i < end; ++i) {
    const Token& token = tokens[i];
    switch (token.kind) {
      case TokenKind::Comma:
        found.push_back(std::exchange(subject, {}));
        combinator = false;
        break;
      case TokenKind::Whitespace: combinator = true; break;
      case TokenKind::Ident: simple(Subject::Kind::Type, token.value); break;
      case TokenKind::Hash: simple(Subject::Kind::Id, token.value); break;
      case TokenKind::Delim:
        if (token.value == "." && i + 1 < end && tokens[i + 1].kind == TokenKind::Ident)
          simple(Subject::Kind::Class, tokens[++i].value);
        else if (token.value == "*")
          simple(Subject::Kind::Universal, {});
        else if (token.value == "|" && subject.kind == Subject::Kind::Type)
          subject = {};  // the name before it was a namespace prefix
        else if (token.value == ">" || token.value == "+" || token.value == "~")
          combinator = true;
        break;
      case TokenKind::Colon: {
        simple(Subject::Kind::Universal, {});
        std::size_t name = i + 1;
        if (name < end && tokens[name].kind == TokenKind::Colon) ++name;
        if (name < end && tokens[name].kind == TokenKind::Function)
          i = skip_block(name);
        else if (name < end && tokens[name].kind == TokenKind::Ident)
          i = name;
        break;
      }
      case TokenKind::OpenSquare:
        simple(Subject::Kind::Universal, {});
        i = skip_block(i);
        break;
      case TokenKind::Function:
      case TokenKind::OpenParen: i = skip_block(i); break;
      default: break;
    }
  }
  found.push_back(std::move(subject));
  return found;
}

// The declarations of a rule's block, tokens [first, end): a name, a colon and the value after it.
std::vector<Declaration> declarations(const Sheet& sheet, std::size_t first, std::size_t end) {
  const std::vector<Token>& tokens = sheet.tokens();
  std::vector<Declaration> found;
  for (const Item& item : sheet.items(first, end)) {
    std::size_t colon = item.tokens.first;
    if (tokens[colon].kind != TokenKind::Ident) continue;
    do ++colon;
    while (colon <= item.tokens.last && is_insignificant(tokens[colon].kind));
    if (colon > item.tokens.last || tokens[colon].kind != TokenKind::Colon) continue;
    const Token& last = tokens[item.tokens.last];
    const std::size_t begin = tokens[colon].end;
    const std::size_t stop = last.kind == TokenKind::Semicolon ? last.begin : last.end;
    found.push_back({tokens[item.tokens.first].value, std::string(sheet.text().substr(begin, stop - begin))});
  }
  return found;
}

}  // namespace

std::string internal_only(std::string_view css) {
  const Sheet sheet(css);
  std::vector<Edit> edits;
  sheet.for_each_item([&](const Item& item, bool) {
    if (!sheet.is_import(item)) return true;
    edits.push_back(sheet.removal(item.tokens));
    return false;
  });
  for (const UrlReference& reference : sheet.references()) {
    if (reference.internal()) continue;
    const std::size_t begin = sheet.tokens()[reference.tokens.first].begin;
    const std::size_t end = sheet.tokens()[reference.tokens.last].end;
    // Spaced from whatever it would otherwise run into and become part of.
    const bool space_before =
        begin > 0 && (is_name_character(css[begin - 1]) || std::string_view("\\#@.+").contains(css[begin - 1]));
    const bool space_after = end < css.size() && (is_name_character(css[end]) || css[end] == '\\' || css[end] == '(');
    edits.push_back({begin, end, std::string(space_before ? " " : "") + "none" + (space_after ? " " : "")});
  }
  return applied(css, std::move(edits));
}

bool has_outside_url(std::string_view css) {
  const Sheet sheet(css);
  return std::ranges::any_of(sheet.references(), [](const UrlReference& reference) { return !reference.internal(); });
}

std::string served(std::string_view css, const IdRenamer& renamer, std::string_view scope) {
  const Sheet sheet(css);
  std::vector<Edit> edits;
  sheet.for_each_item([&](const Item& item, bool selectors_stand_alone) {
    const Span prelude{item.tokens.first, item.block_open.value_or(item.tokens.last)};
    if (sheet.is_import(item) || sheet.names_outside_url(item.block_open ? prelude : item.tokens)) {
      edits.push_back(sheet.removal(item.tokens));
      return false;
    }
    if (!scope.empty() && item.block_open && selectors_stand_alone && !sheet.is_at_rule(item)) {
      const std::size_t begin = sheet.tokens()[item.tokens.first].begin;
      edits.push_back({begin, sheet.tokens()[*item.block_open].begin,
                       scoped_selectors(sheet, item.tokens.first, *item.block_open, renamer, scope)});
      return true;
    }
    rename(sheet, prelude, item.block_open.has_value(), renamer, edits);
    return true;
  });
  return applied(css, std::move(edits));
}

std::vector<StyleRule> style_rules(std::string_view css) {
  const Sheet sheet(css);
  std::vector<StyleRule> rules;
  sheet.for_each_item([&](const Item& item, bool) {
    if (!item.block_open) return false;
    if (sheet.is_at_rule(item)) return true;
    rules.push_back({subjects(sheet, item.tokens.first, *item.block_open),
                     declarations(sheet, *item.block_open + 1, item.block_close)});
    return false;
  });
  return rules;
}

}  // namespace tessel::core::css
