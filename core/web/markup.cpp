/*
 * Escapes text for HTML or XML in one pass, both quote marks included, so it fits either kind of
 * quoted attribute: "a&b" becomes "a&amp;b".
 */
#include "web/markup.h"

namespace tessel::core {

std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace tessel::core
