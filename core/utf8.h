// utf8.h: checking UTF-8 text, and showing text that may not be UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core::utf8 {

bool is_valid(std::string_view text);

// The text with every maximal invalid sequence replaced by one U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tessel::core::utf8
