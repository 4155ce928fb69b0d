// utf8.h: checking and showing text that should be UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core {

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms). Allocates nothing.
bool is_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, for showing paths and names.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tessel::core
