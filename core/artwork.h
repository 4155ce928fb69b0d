// artwork.h: one prepared source artwork and the names of the files made from it.
#pragma once
#include <string>
#include <string_view>

namespace tessel::core::artwork {

// The dark artwork's files are named {stem}-dark.{ext}, split at the last "." ("png" when there is
// none); the light or default artwork keeps the name unchanged.
std::string filename(std::string_view name, bool dark);

}  // namespace tessel::core::artwork
