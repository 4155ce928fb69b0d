#include "utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tessel::core::utf8 {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// How many bytes from `at` belong to one character: its full length when the sequence is valid,
// else the length of its maximal invalid subpart (at least 1).
struct Sequence {
  std::size_t length = 0;
  bool valid = false;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t valid = 1;
  for (; valid < length && at + valid < text.size(); ++valid) {
    const auto next = static_cast<unsigned char>(text[at + valid]);
    const unsigned char low = valid == 1 ? second_low : 0x80;
    const unsigned char high = valid == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
  }
  return {valid, valid == length};
}

}  // namespace

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequence_at(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = sequence_at(text, at);
    if (sequence.valid)
      shown.append(text, at, sequence.length);
    else
      shown += kReplacementCharacter;
    at += sequence.length;
  }
  return shown;
}

std::u32string decode(std::string_view text) {
  std::u32string code_points;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 code_point;
    U8_NEXT(data, i, length, code_point);
    code_points += code_point < 0 ? U'\uFFFD' : static_cast<char32_t>(code_point);
  }
  return code_points;
}

std::string encode(std::u32string_view code_points) {
  std::string text;
  for (char32_t code_point : code_points) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(code_point), error);
    if (error) {
      text += kReplacementCharacter;
    } else {
      text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
  }
  return text;
}

bool is_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  const auto category = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace tessel::core::utf8
