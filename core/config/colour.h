// colour.h: an opaque RGB colour read from and printed as "#rrggbb".
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessel::core {

struct RgbColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  // Exactly "#" and six hexadecimal digits of either case; otherwise the user-facing message.
  static std::expected<RgbColour, std::string> parse(std::string_view text);
  // "#" and six lower-case hexadecimal digits.
  std::string to_string() const;

  friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

}  // namespace tessel::core
