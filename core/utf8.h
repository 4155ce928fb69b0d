// utf8.h: checks and repairs of text that comes from the file system as raw bytes.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code points of text, with every ill-formed sequence read as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view code_points);

// Unicode's Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code_point);

}  // namespace tessel::core
