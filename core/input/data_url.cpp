/*
 * Turns data: URLs into a MIME type and bytes, and bytes back into such URLs, with libsodium doing
 * the base64 work. Decoding runs in a fixed order: clean the text, check the scheme, cut the
 * fragment, split at the first comma, take the base64 marker off the type, then percent-decode the
 * body and, if marked, base64-decode the result. The helpers share no state and pass views into
 * one cleaned string.
 */
#include "input/data_url.h"

#include <sodium.h>

#include <algorithm>

namespace tessel::core::data_url {
namespace {

bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because std::equal reads as many characters from the text as the
// prefix has.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view trim(std::string_view text, bool (*strip)(char)) {
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

// What a URL parser sees: leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere are ignored.
std::string url_text(std::string_view raw) {
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, which would
  // strip them as controls.
  raw = trim(raw, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> percent_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as it is: "%41" gives the byte 0x41, while "%4"
    // and "%zz" pass through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }
  }
  return bytes;
}

// Base64 as browsers read it: whitespace ignored, "=" padding optional but correct when present.
std::optional<std::vector<std::uint8_t>> forgiving_base64(std::span<const std::uint8_t> encoded) {
  std::string text;
  text.reserve(encoded.size());
  for (std::uint8_t byte : encoded)
    if (!is_ascii_whitespace(static_cast<char>(byte))) text += static_cast<char>(byte);
  if (text.size() % 4 == 0 && text.ends_with('=')) text.pop_back();
  if (text.size() % 4 == 3 && text.ends_with('=')) text.pop_back();
  // One character left over holds just 6 bits, too few for a byte, so no valid text has this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still return 0, so the end
  // must also match the end of the text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// "type/subtype" in lower case, or text/plain when the text is not a MIME type.
std::string mime_essence(std::string_view type) {
  if (type.starts_with(';')) return "text/plain";
  type = trim(type.substr(0, type.find(';')), is_ascii_whitespace);
  const std::size_t slash = type.find('/');
  const bool token = std::none_of(type.begin(), type.end(), [](char c) {
    return is_ascii_whitespace(c) || c == '"' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>' || c == '@' ||
           c == '[' || c == ']' || c == '\\' || c == '{' || c == '}' || c == '=' ||
           static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
  });
  // Exactly one slash with text on both sides is required, so an empty type also falls back to
  // text/plain.
  if (!token || slash == std::string_view::npos || slash == 0 || slash + 1 == type.size() ||
      type.find('/', slash + 1) != std::string_view::npos)
    return "text/plain";
  std::string essence(type);
  std::transform(essence.begin(), essence.end(), essence.begin(), lower);
  return essence;
}

// Strips a trailing ";base64" (any case, spaces allowed before "base64") and says whether it was there.
bool take_base64_marker(std::string_view& type) {
  type = trim(type, is_ascii_whitespace);
  // The word alone is not enough: "image/base64" has no semicolon before it and stays a plain
  // type, while "image/png; base64" is cut to "image/png".
  if (type.size() < 6 || !starts_with_ignoring_case(type.substr(type.size() - 6), "base64")) return false;
  std::string_view rest = type.substr(0, type.size() - 6);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (!rest.ends_with(';')) return false;
  rest.remove_suffix(1);
  type = rest;
  return true;
}

}  // namespace

std::optional<Decoded> decode(std::string_view raw) {
  const std::string url = url_text(raw);
  if (!starts_with_ignoring_case(url, "data:")) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(5);
  // Cutting before percent-decoding keeps an escaped "%23" in the payload. A "#" ahead of the
  // comma removes the comma too, and the URL is refused.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view type = rest.substr(0, comma);
  const bool base64 = take_base64_marker(type);
  Decoded decoded{mime_essence(type), percent_decode(rest.substr(comma + 1))};
  if (base64) {
    // The payload is already percent-decoded here, so padding written as "%3D" counts as "=".
    auto bytes = forgiving_base64(decoded.payload);
    if (!bytes) return std::nullopt;
    decoded.payload = std::move(*bytes);
  }
  return decoded;
}

std::string encode(std::string_view mime, std::span<const std::uint8_t> payload) {
  const std::string prefix = "data:" + std::string(mime) + ";base64,";
  // The libsodium length includes a terminating NUL: 3 payload bytes need 4 characters plus 1.
  std::string url(prefix.size() + sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  std::copy(prefix.begin(), prefix.end(), url.begin());
  sodium_bin2base64(url.data() + prefix.size(), url.size() - prefix.size(), payload.data(), payload.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  url.resize(url.size() - 1);  // the terminating NUL
  return url;
}

}  // namespace tessel::core::data_url
