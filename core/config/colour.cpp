/*
 * Converts between "#rrggbb" text and three 8-bit channels. Parsing checks the length first, which
 * keeps every index in the loop within the text, and to_string writes a form that parse reads back
 * to the same colour.
 */
#include "config/colour.h"

#include <fmt/format.h>

#include <optional>

namespace tessel::core {
namespace {

constexpr std::string_view kColourMessage = "Colour must be an opaque #RRGGBB value (quote it in your shell)";

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::expected<RgbColour, std::string> RgbColour::parse(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::unexpected(std::string(kColourMessage));
  std::uint8_t channels[3];
  // "#1a2B3c" gives 1 * 16 + 10 = 26 for red, then 43 for green and 60 for blue.
  for (int i = 0; i < 3; ++i) {
    auto high = hex_digit(text[1 + 2 * i]);
    auto low = hex_digit(text[2 + 2 * i]);
    if (!high || !low) return std::unexpected(std::string(kColourMessage));
    channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return RgbColour{channels[0], channels[1], channels[2]};
}

std::string RgbColour::to_string() const { return fmt::format("#{:02x}{:02x}{:02x}", red, green, blue); }

}  // namespace tessel::core
