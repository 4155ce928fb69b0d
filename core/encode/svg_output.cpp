#include "encode/svg_output.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <set>
#include <sstream>
#include <vector>

namespace tessel::core::svg_output {
namespace {

constexpr std::string_view kIdPrefix = "artwork-";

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
    default: return fmt::format("{} slice", anchor(config.crop_position));
  }
}

using IdSet = std::set<std::string, std::less<>>;

bool is_id_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Copies `text` from `at`, prefixing the id that starts there when it is one of the document's.
std::size_t copy_reference(std::string_view text, std::size_t at, const IdSet& ids, std::string& out) {
  std::size_t end = at;
  while (end < text.size() && is_id_character(text[end])) ++end;
  const std::string_view id = text.substr(at, end - at);
  if (ids.contains(id)) out += kIdPrefix;
  out += id;
  return end;
}

// Every url(#id) of a presentation attribute or a style sheet, with the id prefixed.
std::string prefixed_urls(std::string_view text, const IdSet& ids) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find("url(", at)) != std::string_view::npos;) {
    std::size_t hash = found + 4;
    while (hash < text.size() && (text[hash] == ' ' || text[hash] == '"' || text[hash] == '\'')) ++hash;
    out.append(text.substr(at, hash - at));
    at = hash;
    if (hash < text.size() && text[hash] == '#') {
      out += '#';
      at = copy_reference(text, hash + 1, ids, out);
    }
  }
  out.append(text.substr(at));
  return out;
}

// A style sheet with its id selectors (outside declaration blocks) and url(#id) references prefixed.
std::string prefixed_style_sheet(std::string_view css, const IdSet& ids) {
  std::string out;
  int depth = 0;
  for (std::size_t at = 0; at < css.size();) {
    const char c = css[at];
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    out += c;
    ++at;
    if (c == '#' && depth == 0) at = copy_reference(css, at, ids, out);
  }
  return prefixed_urls(out, ids);
}

bool is_link(std::string_view name) { return name == "href" || name == "xlink:href"; }

// The markup is served from the user's own site, so nothing in it may run or reach elsewhere: no
// scripts, event handlers or foreign content, and links only to its own ids and embedded images.
void make_inert(pugi::xml_node root, const IdSet& ids) {
  std::vector<pugi::xml_node> doomed;
  for (const auto& found : root.select_nodes("//*")) {
    pugi::xml_node node = found.node();
    std::string_view local = node.name();
    if (const auto colon = local.rfind(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);
    if (local == "script" || local == "foreignObject") {
      doomed.push_back(node);
      continue;
    }
    std::vector<pugi::xml_attribute> unsafe;
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view name = attribute.name();
      const std::string_view value = attribute.value();
      if (name.size() > 2 && (name.starts_with("on") || name.starts_with("ON") || name.starts_with("On"))) {
        unsafe.push_back(attribute);
      } else if (name == "id") {
        attribute.set_value((std::string(kIdPrefix) + std::string(value)).c_str());
      } else if (is_link(name)) {
        if (value.starts_with("#") && ids.contains(value.substr(1))) {
          attribute.set_value(("#" + std::string(kIdPrefix) + std::string(value.substr(1))).c_str());
        } else if (!value.starts_with("data:image/")) {
          unsafe.push_back(attribute);
        }
      } else if (name == "style") {
        attribute.set_value(prefixed_style_sheet(value, ids).c_str());
      } else if (value.find("url(") != std::string_view::npos) {
        attribute.set_value(prefixed_urls(value, ids).c_str());
      }
    }
    for (auto attribute : unsafe) node.remove_attribute(attribute);
    if (local == "style") {
      for (pugi::xml_node text = node.first_child(); text; text = text.next_sibling()) {
        if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata)
          text.set_value(prefixed_style_sheet(text.value(), ids).c_str());
      }
    }
  }
  for (auto node : doomed) node.parent().remove_child(node);
}

// The source re-serialised with its ids namespaced: everything inside the root element.
std::string artwork_markup(std::string_view source_text) {
  pugi::xml_document document;
  if (!document.load_buffer(source_text.data(), source_text.size(), pugi::parse_default)) return {};
  IdSet ids;
  for (const auto& node : document.select_nodes("//*[@id]")) ids.insert(node.node().attribute("id").value());
  make_inert(document, ids);
  std::ostringstream text;
  document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
  const std::string serialised = text.str();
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
  if (config.background)
    svg += fmt::format("<rect width=\"100\" height=\"100\" fill=\"{}\"/>", config.background->to_string());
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
