#include "artwork.h"

namespace tessel::core::artwork {

std::string filename(std::string_view name, bool dark) {
  if (!dark) return std::string(name);
  // Unlike background variants, a leading "." starts the extension here: ".png" becomes "-dark.png".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + "-dark.png";
  return std::string(name.substr(0, dot)) + "-dark" + std::string(name.substr(dot));
}

}  // namespace tessel::core::artwork
