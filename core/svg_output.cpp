/*
 * Wraps the artwork of one SVG in a new square document of 100 by 100 units. document() writes the
 * shell in paint order: an optional dark-scheme filter, an optional background, then a nested svg
 * whose viewBox is the source's intrinsic size and whose preserveAspectRatio does the fitting or
 * cropping. artwork_markup() fills it with the source's content, reparsed and with its ids
 * prefixed. Numbers of the shell pass through shortest().
 */
#include "svg_output.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <charconv>
#include <set>
#include <sstream>

namespace tessel::core::svg_output {
namespace {

// An artwork id "tessel-dark" comes out as "artwork-tessel-dark", so it cannot clash with the
// shell's own filter.
constexpr std::string_view kIdPrefix = "artwork-";

// Under slice the picture overflows the square on one axis, and the anchor picks the edge that
// stays in view: YMin keeps the top and cuts the bottom.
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
  // A position the switch does not name is centred.
  return "xMidYMid";
}

std::string alignment(const ZevodonConfig& config) {
  switch (config.mode) {
    case ProcessingMode::Stretch: return "none";
    case ProcessingMode::Fit: return "xMidYMid meet";
    default: return fmt::format("{} slice", anchor(config.crop_position));
  }
}

// Rewrites "#id" and "url(#id)" references to ids of the document so they follow the prefix.
std::string prefixed_references(std::string_view value, const std::set<std::string, std::less<>>& ids) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t hash = value.find('#', at);
    if (hash == std::string_view::npos) break;
    // With the id "a" known, "url(#a)" has its hash at 4 and its end at 6: "url(#", the prefix and
    // "a" are appended, and the tail adds ")".
    std::size_t end = hash + 1;
    while (end < value.size() && value[end] != ')' && value[end] != '"' && value[end] != '\'' && value[end] != ' ' &&
           value[end] != ';' && value[end] != ',')
      ++end;
    out.append(value.substr(at, hash + 1 - at));
    const std::string_view id = value.substr(hash + 1, end - hash - 1);
    // A colour such as "#ff0000" takes this path too and stays as it is when no id has that name.
    if (ids.contains(id)) out += kIdPrefix;
    out.append(id);
    at = end;
  }
  out.append(value.substr(at));
  return out;
}

// The source re-serialised with its ids namespaced: everything inside the root element.
std::string artwork_markup(std::string_view source_text) {
  pugi::xml_document document;
  if (!document.load_buffer(source_text.data(), source_text.size(), pugi::parse_default & ~pugi::parse_doctype))
    return {};
  // All ids are gathered before any is changed, because a reference may stand ahead of its target.
  // The transparent comparator lets a string_view be looked up.
  std::set<std::string, std::less<>> ids;
  for (const auto& node : document.select_nodes("//*[@id]")) ids.insert(node.node().attribute("id").value());
  for (const auto& node : document.select_nodes("//*")) {
    for (pugi::xml_attribute attribute : node.node().attributes()) {
      const std::string_view name = attribute.name();
      // A copy, since set_value below may overwrite the text that attribute.value() points to.
      const std::string value = attribute.value();
      if (name == "id") {
        attribute.set_value((std::string(kIdPrefix) + value).c_str());
      } else if (value.find('#') != std::string::npos) {
        attribute.set_value(prefixed_references(value, ids).c_str());
      }
    }
  }
  std::ostringstream text;
  document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
  const std::string serialised = text.str();
  // The root's own tags are cut away because document() supplies the nested svg in their place. A
  // root written as self-closed has no end tag and yields an empty string.
  const std::size_t start = serialised.find('>');
  const std::size_t end = serialised.rfind("</svg>");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return serialised.substr(start + 1, end - start - 1);
}

}  // namespace

std::string shortest(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string document(const ZevodonConfig& config, std::string_view source_text, float width, float height) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 100 100\" "
      "width=\"100\" height=\"100\">";
  if (config.svg_dark_brightness) {
    const std::string b = shortest(*config.svg_dark_brightness);
    svg += fmt::format(
        "<defs><filter id=\"tessel-dark\" color-interpolation-filters=\"sRGB\"><feComponentTransfer><feFuncR "
        "type=\"linear\" slope=\"{0}\"/><feFuncG type=\"linear\" slope=\"{0}\"/><feFuncB type=\"linear\" "
        "slope=\"{0}\"/></feComponentTransfer></filter></defs><style>@media (prefers-color-scheme: dark) {{ "
        ".tessel-artwork {{ filter: url(#tessel-dark); }} }}</style>",
        b);
  }
  // The background stays outside the tessel-artwork group, so the dark filter does not touch it.
  if (config.background)
    svg += fmt::format("<rect width=\"100\" height=\"100\" fill=\"{}\"/>", config.background->to_string());
  // Padding is a fraction of the side, taken off both ends: 0.1 gives an offset of 10 and a side
  // of 80.
  const float p = config.padding * 100.0f;
  const float s = 100.0f - (p + p);
  svg += fmt::format(
      "<g class=\"tessel-artwork\"><svg x=\"{0}\" y=\"{0}\" width=\"{1}\" height=\"{1}\" viewBox=\"0 0 {2} {3}\" "
      "preserveAspectRatio=\"{4}\" overflow=\"hidden\">",
      shortest(p), shortest(s), shortest(width), shortest(height), alignment(config));
  svg += artwork_markup(source_text);
  svg += "</svg></g></svg>\n";
  return svg;
}

}  // namespace tessel::core::svg_output
