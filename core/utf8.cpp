#include "utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tessel::core {
namespace {

// Calls visit(code point, its bytes) for each code point, with a negative code point for each maximal
// ill-formed subsequence. ICU indexes with 32-bit offsets, so long texts are walked in pieces that
// end before a lead byte and never split a sequence.
template <class Visit>
void each_code_point(std::string_view bytes, Visit visit) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    std::size_t length = std::min(bytes.size(), kPiece);
    while (length < bytes.size() && length > kPiece - 4 && U8_IS_TRAIL(static_cast<std::uint8_t>(bytes[length])))
      --length;
    const auto size = static_cast<std::int32_t>(length);
    for (std::int32_t i = 0; i < size;) {
      const std::int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(bytes.data(), i, size, c);
      visit(c, bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    bytes.remove_prefix(length);
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  bool valid = true;
  each_code_point(bytes, [&](UChar32 c, std::string_view) { valid = valid && c >= 0; });
  return valid;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  each_code_point(bytes, [&](UChar32 c, std::string_view sequence) {
    if (c < 0) text += "\xEF\xBF\xBD";
    else text += sequence;
  });
  return text;
}

}  // namespace tessel::core
