#include "upgrade/json_stand_ins.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tessel::cli::json_stand_ins {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number(std::string_view run) {
  std::size_t at = 0;
  const auto next_is = [&](std::string_view any) { return at < run.size() && any.find(run[at]) != any.npos; };
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < run.size() && is_digit(run[at])) ++at;
    return at > start;
  };
  if (next_is("-")) ++at;
  if (next_is("0")) {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (next_is(".")) {
    ++at;
    if (!digits()) return false;
  }
  if (next_is("eE")) {
    ++at;
    if (next_is("+-")) ++at;
    if (!digits()) return false;
  }
  return at == run.size();
}

// Whether the library, which reads a number as a double, would refuse it as too large. The program
// never leaves the C locale, so strtod reads the decimal point the way JSON writes it.
bool beyond_double(const std::string& number) { return std::isinf(std::strtod(number.c_str(), nullptr)); }

// Zero, written in exactly `length` characters.
std::string zero(std::size_t length) {
  if (length == 1) return "0";
  if (length == 2) return "-0";
  return "0." + std::string(length - 2, '0');
}

// The UTF-16 code unit of the four hexadecimal digits at `at`.
std::optional<char16_t> code_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char16_t unit = 0;
  for (char c : text.substr(at, 4)) {
    unit <<= 4;
    if (is_digit(c))
      unit |= c - '0';
    else if (c >= 'a' && c <= 'f')
      unit |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      unit |= c - 'A' + 10;
    else
      return std::nullopt;
  }
  return unit;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool is_unicode_escape(std::string_view text, std::size_t at) {
  return at <= text.size() && text.substr(at, 2) == "\\u" && code_unit(text, at + 2);
}

// An escape: how many characters it takes, and the surrogate it names when that stands alone.
struct Escape {
  std::size_t length = 2;
  std::optional<char16_t> lone;
};

// The escape whose backslash is at `at`. One the library refuses counts as two characters.
Escape escape_at(std::string_view text, std::size_t at) {
  if (!is_unicode_escape(text, at)) return {};
  const char16_t unit = *code_unit(text, at + 2);
  if (is_high_surrogate(unit)) {
    if (is_unicode_escape(text, at + 6) && is_low_surrogate(*code_unit(text, at + 8))) return {12, std::nullopt};
    return {6, unit};
  }
  if (is_low_surrogate(unit)) return {6, unit};
  return {6, std::nullopt};
}

// A surrogate in the three bytes UTF-8 would give it.
std::string three_bytes(char16_t unit) {
  return {static_cast<char>(0xE0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
          static_cast<char>(0x80 | (unit & 0x3F))};
}

// The library's reading of string content that names no lone surrogate. Content it refuses makes
// it refuse the whole document later, so what this returns for it is never used.
std::string decoded(std::string_view content) {
  const auto value = nlohmann::json::parse("\"" + std::string(content) + "\"", nullptr, false);
  return value.is_string() ? value.get<std::string>() : std::string();
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) { prepared_.text = text; }

  Prepared run() && {
    const std::string& text = prepared_.text;
    for (std::size_t at = 0; at < text.size();) {
      if (text[at] == '"')
        at = string(at + 1);
      else if (text[at] == '-' || is_digit(text[at]))
        at = number(at);
      else
        ++at;
    }
    return std::move(prepared_);
  }

 private:
  // The word from `start`, letters included. Only a word that is one JSON number too large for the
  // library is replaced: anything else stays as written, for the library to read, or refuse and
  // quote, as it would.
  std::size_t number(std::size_t start) {
    std::string& text = prepared_.text;
    std::size_t end = start;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '+' ||
                                 text[end] == '-' || text[end] == '.'))
      ++end;
    prepared_.numbers.push_back(text.substr(start, end - start));
    const std::string& number = prepared_.numbers.back();
    if (is_number(number) && beyond_double(number)) text.replace(start, end - start, zero(end - start));
    return end;
  }

  // A string from `start`, just after its opening quote; returns where its closing quote ends.
  std::size_t string(std::size_t start) {
    std::string& text = prepared_.text;
    std::optional<std::string> exact;
    std::size_t piece = start;
    std::size_t at = start;
    while (at < text.size() && text[at] != '"') {
      if (text[at] != '\\') {
        ++at;
        continue;
      }
      const Escape escape = escape_at(text, at);
      if (escape.lone) {
        if (!exact) exact.emplace();
        *exact += decoded(std::string_view(text).substr(piece, at - piece)) + three_bytes(*escape.lone);
        text.replace(at, escape.length, "\\uFFFD");
        piece = at + escape.length;
      }
      at += escape.length;
    }
    at = std::min(at, text.size());
    if (exact) *exact += decoded(std::string_view(text).substr(piece, at - piece));
    prepared_.strings.push_back(std::move(exact));
    return at + 1;
  }

  Prepared prepared_;
};

}  // namespace

Prepared prepare(std::string_view text) { return Scanner(text).run(); }

}  // namespace tessel::cli::json_stand_ins
