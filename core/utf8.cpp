#include "utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tessel::core {

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 code_point;
    U8_NEXT(data, i, length, code_point);
    if (code_point < 0) return false;
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string code_points;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 code_point;
    U8_NEXT(data, i, length, code_point);
    code_points += code_point < 0 ? U'\uFFFD' : static_cast<char32_t>(code_point);
  }
  return code_points;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string text;
  for (char32_t code_point : code_points) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(code_point), error);
    if (error) {
      text += "\uFFFD";
    } else {
      text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
  }
  return text;
}

std::string to_valid_utf8(std::string_view bytes) { return encode_utf8(decode_utf8(bytes)); }

bool is_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  const auto category = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace tessel::core
