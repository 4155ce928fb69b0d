// utf8.h: checking UTF-8 text, and showing text that may not be UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core::utf8 {

bool is_valid(std::string_view text);

// The text with every maximal invalid sequence replaced by one U+FFFD.
std::string lossy(std::string_view text);

// The code points of the text, every maximal invalid sequence read as U+FFFD; and back.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view code_points);

// Unicode's Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code_point);

}  // namespace tessel::core::utf8
