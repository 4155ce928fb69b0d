#include "svg/child_entities.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "utf8.h"

namespace tessel::core::xml_entities {
namespace {

constexpr std::string_view kMalformed = "Error parsing document type declaration";
// Each level of references is a level of recursion here, so their depth is held to a few dozen.
constexpr std::size_t kMaxNesting = 64;
constexpr std::array<std::string_view, 5> kPredefined{"lt", "gt", "amp", "apos", "quot"};

struct Entity {
  std::string replacement;
  bool external = false;
};
using Entities = std::unordered_map<std::string, Entity>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == ':' || byte >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Where a comment, CDATA section or processing instruction starting at `at` ends (the end of the
// text when it is not closed); nothing when none starts there. No reference inside one is expanded.
std::optional<std::size_t> end_of_unparsed(std::string_view text, std::size_t at) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kUnparsed{
      {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}}};
  for (const auto& [open, close] : kUnparsed) {
    if (!text.substr(at).starts_with(open)) continue;
    const std::size_t found = text.find(close, at + open.size());
    return found == std::string_view::npos ? text.size() : found + close.size();
  }
  return std::nullopt;
}

// Reads the declarations of a document type declaration, from just after "<!DOCTYPE" to its ">".
class DeclarationReader {
 public:
  DeclarationReader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  // The entities declared, with `end()` just past the declaration; nothing when it cannot be read.
  std::optional<Entities> read() {
    if (!skip_space() || !name()) return std::nullopt;
    skip_space();
    if (!external_id()) return std::nullopt;
    skip_space();
    if (at_ < text_.size() && text_[at_] == '[') {
      ++at_;
      if (!internal_subset()) return std::nullopt;
      skip_space();
    }
    if (at_ >= text_.size() || text_[at_] != '>') return std::nullopt;
    ++at_;
    return std::move(entities_);
  }

  std::size_t end() const { return at_; }

 private:
  bool skip_space() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    return at_ > start;
  }

  bool looking_at(std::string_view word) const { return text_.substr(at_).starts_with(word); }

  std::optional<std::string_view> name() {
    if (at_ >= text_.size() || !is_name_start(text_[at_])) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  std::optional<std::string_view> quoted() {
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return std::nullopt;
    const std::size_t close = text_.find(text_[at_], at_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    return value;
  }

  // An optional SYSTEM or PUBLIC identifier; false when one is started and not finished.
  bool external_id() {
    if (looking_at("SYSTEM")) {
      at_ += 6;
      skip_space();
      return quoted().has_value();
    }
    if (looking_at("PUBLIC")) {
      at_ += 6;
      skip_space();
      if (!quoted()) return false;
      skip_space();
      return quoted().has_value();
    }
    return true;
  }

  bool skip_past(std::string_view end) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // A markup declaration other than an entity's, up to its ">" outside quotes.
  bool skip_declaration() {
    while (at_ < text_.size() && text_[at_] != '>') {
      if ((text_[at_] == '"' || text_[at_] == '\'') && !quoted()) return false;
      if (at_ < text_.size() && text_[at_] != '>') ++at_;
    }
    if (at_ >= text_.size()) return false;
    ++at_;
    return true;
  }

  bool internal_subset() {
    while (true) {
      skip_space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      if (const auto end = end_of_unparsed(text_, at_)) {
        at_ = *end;
      } else if (looking_at("<!ENTITY")) {
        at_ += 8;
        if (!entity_declaration()) return false;
      } else if (looking_at("<!")) {
        if (!skip_declaration()) return false;
      } else if (text_[at_] == '%') {
        // A parameter entity reference between declarations; the declarations it would bring in are
        // not read.
        if (!skip_past(";")) return false;
      } else {
        return false;
      }
    }
  }

  bool entity_declaration() {
    if (!skip_space()) return false;
    bool parameter = false;
    if (at_ < text_.size() && text_[at_] == '%') {
      parameter = true;
      ++at_;
      if (!skip_space()) return false;
    }
    const auto entity_name = name();
    if (!entity_name || !skip_space()) return false;
    Entity entity;
    if (const auto literal = quoted()) {
      const auto replacement = decode_character_references(*literal);
      if (!replacement) return false;
      entity.replacement = *replacement;
    } else {
      if (!looking_at("SYSTEM") && !looking_at("PUBLIC")) return false;
      if (!external_id()) return false;
      entity.external = true;
    }
    if (!skip_declaration()) return false;
    if (!parameter) entities_.try_emplace(std::string(*entity_name), std::move(entity));
    return true;
  }

  // A literal's replacement text: character references decoded, entity references kept for when the
  // entity is used.
  static std::optional<std::string> decode_character_references(std::string_view literal) {
    std::string out;
    std::size_t at = 0;
    while (at < literal.size()) {
      const std::size_t amp = literal.find("&#", at);
      out.append(literal.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
      if (amp == std::string_view::npos) break;
      const std::size_t semicolon = literal.find(';', amp);
      if (semicolon == std::string_view::npos) return std::nullopt;
      std::string_view digits = literal.substr(amp + 2, semicolon - amp - 2);
      int base = 10;
      if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint32_t code = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code == 0 ||
          code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
      out += utf8::encode(std::u32string(1, static_cast<char32_t>(code)));
      at = semicolon + 1;
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_;
  Entities entities_;
};

// Where the document type declaration starts: after the XML declaration, comments, processing
// instructions and white space; nothing when there is none.
std::optional<std::size_t> doctype_start(std::string_view text) {
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (at < text.size()) {
    if (is_space(text[at])) {
      ++at;
      continue;
    }
    if (text.substr(at).starts_with("<!DOCTYPE")) return at;
    const auto end = end_of_unparsed(text, at);
    if (!end) return std::nullopt;
    at = *end;
  }
  return std::nullopt;
}

class Expander {
 public:
  Expander(const Entities& entities, Allowance allowance) : entities_(entities), allowance_(allowance) {}

  // Copies content, expanding the references in it; false once expanding must stop.
  bool content(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      if (!emit_up_to(text, at, "&<")) return false;
      if (at == text.size()) return true;
      if (text[at] == '&') {
        if (!reference(text, at, Context::Content)) return false;
      } else if (!markup(text, at)) {
        return false;
      }
    }
    return true;
  }

  std::string take() { return std::move(out_); }
  Allowance used() const { return used_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  enum class Context { Content, Attribute };

  bool stop(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Text from an entity's replacement counts against the allowance; the document's own does not.
  bool emit(std::string_view piece) {
    if (!open_.empty()) {
      used_.bytes += piece.size();
      if (used_.bytes > allowance_.bytes) return stop(std::string(kBeyondAllowance));
    }
    out_.append(piece);
    return true;
  }

  // Copies the text from `at` up to the first of `stops`, or to its end, and moves `at` there.
  bool emit_up_to(std::string_view text, std::size_t& at, const char* stops) {
    const std::size_t end = std::min(text.find_first_of(stops, at), text.size());
    const bool emitted = emit(text.substr(at, end - at));
    at = end;
    return emitted;
  }

  // Copies what starts at `at` with "<" up to its end: comments, CDATA sections and processing
  // instructions unchanged, tags with the references in their attribute values expanded.
  bool markup(std::string_view text, std::size_t& at) {
    if (const auto end = end_of_unparsed(text, at)) {
      const bool copied = emit(text.substr(at, *end - at));
      at = *end;
      return copied;
    }
    std::size_t start = at++;
    while (at < text.size() && text[at] != '>') {
      const char quote = text[at];
      if (quote != '"' && quote != '\'') {
        ++at;
        continue;
      }
      if (!emit(text.substr(start, at + 1 - start))) return false;
      ++at;
      while (at < text.size() && text[at] != quote) {
        if (!emit_up_to(text, at, quote == '"' ? "&\"" : "&'")) return false;
        if (at < text.size() && text[at] == '&' && !reference(text, at, Context::Attribute)) return false;
      }
      start = at;
      if (at < text.size()) ++at;
    }
    if (at < text.size()) ++at;
    return emit(text.substr(start, at - start));
  }

  // An attribute value's data from a replacement: references expanded, quotes and "<" escaped so
  // that they stay data.
  bool attribute(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      if (!emit_up_to(text, at, "&\"'<")) return false;
      if (at == text.size()) return true;
      const char c = text[at];
      if (c == '&') {
        if (!reference(text, at, Context::Attribute)) return false;
        continue;
      }
      if (!emit(c == '"' ? "&quot;" : c == '\'' ? "&apos;" : "&lt;")) return false;
      ++at;
    }
    return true;
  }

  // The reference at `at`; anything that is not a reference to a declared entity is copied.
  bool reference(std::string_view text, std::size_t& at, Context context) {
    std::size_t end = at + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    const bool well_formed = end < text.size() && text[end] == ';' && !name.empty() && is_name_start(name.front());
    const auto entity = well_formed ? entities_.find(std::string(name)) : entities_.end();
    if (entity == entities_.end() || std::find(kPredefined.begin(), kPredefined.end(), name) != kPredefined.end()) {
      const std::size_t copied = well_formed ? end + 1 : at + 1;
      const bool emitted = emit(text.substr(at, copied - at));
      at = copied;
      return emitted;
    }
    at = end + 1;
    if (++used_.references > allowance_.references) return stop(std::string(kBeyondAllowance));
    if (entity->second.external) return true;
    if (std::find(open_.begin(), open_.end(), name) != open_.end())
      return stop(fmt::format("XML entity {} refers to itself", name));
    if (open_.size() >= kMaxNesting) return stop("XML entities nest too deeply");
    open_.push_back(name);
    const std::string& replacement = entity->second.replacement;
    const bool expanded = context == Context::Content ? content(replacement) : attribute(replacement);
    open_.pop_back();
    return expanded;
  }

  const Entities& entities_;
  Allowance allowance_;
  Allowance used_;
  std::vector<std::string_view> open_;
  std::string out_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<Expanded, std::string> expand(std::string_view text, Allowance allowance) {
  const auto start = doctype_start(text);
  if (!start) return Expanded{std::string(text), {}};
  DeclarationReader reader(text, *start + 9);
  const auto entities = reader.read();
  if (!entities) return std::unexpected(std::string(kMalformed));
  Expander expander(*entities, allowance);
  if (!expander.content(text.substr(0, *start)) || !expander.content(text.substr(reader.end())))
    return std::unexpected(*expander.error());
  return Expanded{expander.take(), expander.used()};
}

}  // namespace tessel::core::xml_entities
