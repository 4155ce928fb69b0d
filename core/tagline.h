// tagline.h: the line that introduces the program, shared by its help, its opening block and the
// preview page, so that the three cannot drift apart.
#pragma once
#include <string_view>

namespace tessel::core {

inline constexpr std::string_view kTagline = "One logo goes in — 38 icons come out";

}  // namespace tessel::core
