/*
 * Builds an SVG document as one string, appended in paint order: an optional dark-theme filter, an
 * optional background square, then the artwork. The artwork sits in a nested svg whose viewBox is
 * its own intrinsic size, so its markup needs no rescaling. Every number from the config or the
 * source goes through shortest, which keeps exponents out of the text.
 */
#include "encode/svg_output.h"

#include <fmt/format.h>

#include <charconv>

namespace tessel::core::svg_output {
namespace {

std::string_view anchor(CropPosition position) {
  switch (position) {
    case CropPosition::Center: return "xMidYMid";
    case CropPosition::Top: return "xMidYMin";
    case CropPosition::Bottom: return "xMidYMax";
    case CropPosition::Left: return "xMinYMid";
    case CropPosition::Right: return "xMaxYMid";
    case CropPosition::TopLeft: return "xMinYMin";
    case CropPosition::TopRight: return "xMaxYMin";
    case CropPosition::BottomLeft: return "xMinYMax";
    case CropPosition::BottomRight: return "xMaxYMax";
  }
  return "xMidYMid";
}

std::string alignment(const ZevodonConfig& config) {
  switch (config.mode) {
    case ProcessingMode::Stretch: return "none";
    case ProcessingMode::Fit: return "xMidYMid meet";
    // Every other mode fills the square and crops what overflows: TopLeft gives "xMinYMin slice",
    // which keeps the top left corner.
    default: return fmt::format("{} slice", anchor(config.crop_position));
  }
}

}  // namespace

std::string shortest(float value) {
  // A float in fixed notation takes fewer than 50 characters, even the tiniest ones, so the
  // conversion cannot run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string document(const ZevodonConfig& config, std::string_view markup, float width, float height) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 100 100\" "
      "width=\"100\" height=\"100\">";
  if (config.svg_dark_brightness) {
    const std::string b = shortest(*config.svg_dark_brightness);
    // Each slope multiplies one colour channel and alpha is left alone. The doubled braces come
    // out as single ones in the CSS.
    svg += fmt::format(
        "<defs><filter id=\"tessel-dark\" color-interpolation-filters=\"sRGB\"><feComponentTransfer><feFuncR "
        "type=\"linear\" slope=\"{0}\"/><feFuncG type=\"linear\" slope=\"{0}\"/><feFuncB type=\"linear\" "
        "slope=\"{0}\"/></feComponentTransfer></filter></defs><style>@media (prefers-color-scheme: dark) {{ "
        ".tessel-artwork {{ filter: url(#tessel-dark); }} }}</style>",
        b);
  }
  // The rectangle stays outside the tessel-artwork group, so the dark filter does not dim it.
  if (config.background)
    svg += fmt::format("<rect width=\"100\" height=\"100\" fill=\"{}\"/>", config.background->to_string());
  // Padding is a fraction of the side on each edge: 0.1 gives p = 10 and s = 80.
  const float p = config.padding * 100.0f;
  const float s = 100.0f - (p + p);
  svg += fmt::format(
      "<g class=\"tessel-artwork\"><svg x=\"{0}\" y=\"{0}\" width=\"{1}\" height=\"{1}\" viewBox=\"0 0 {2} {3}\" "
      "preserveAspectRatio=\"{4}\" overflow=\"hidden\">",
      shortest(p), shortest(s), shortest(width), shortest(height), alignment(config));
  svg += markup;
  svg += "</svg></g></svg>\n";
  return svg;
}

}  // namespace tessel::core::svg_output
