#include "svg/child_markup.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "input/data_url.h"
#include "input/gzip.h"
#include "svg/child_css_sheet.h"
#include "svg/child_values.h"
#include "svg/child_xml_names.h"

namespace tessel::core::svg_markup {
namespace {

constexpr std::string_view kIdPrefix = "artwork-";
// The id of the element standing for the source's root when the root has none; every id of the
// artwork carries kIdPrefix, so none can be this.
constexpr std::string_view kScopeId = "tessel-drawing";
constexpr std::string_view kSvgImage = "image/svg+xml";
// The renderer's own limit on documents embedded in documents.
constexpr int kMaxNesting = 8;
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;
constexpr unsigned kWriteOptions = pugi::format_raw | pugi::format_no_declaration;

// Elements that draw or define what is drawn.
constexpr std::array<std::string_view, 53> kDrawingElements{
    "circle",
    "clipPath",
    "defs",
    "desc",
    "ellipse",
    "feBlend",
    "feColorMatrix",
    "feComponentTransfer",
    "feComposite",
    "feConvolveMatrix",
    "feDiffuseLighting",
    "feDisplacementMap",
    "feDistantLight",
    "feDropShadow",
    "feFlood",
    "feFuncA",
    "feFuncB",
    "feFuncG",
    "feFuncR",
    "feGaussianBlur",
    "feImage",
    "feMerge",
    "feMergeNode",
    "feMorphology",
    "feOffset",
    "fePointLight",
    "feSpecularLighting",
    "feSpotLight",
    "feTile",
    "feTurbulence",
    "filter",
    "g",
    "image",
    "line",
    "linearGradient",
    "marker",
    "mask",
    "path",
    "pattern",
    "polygon",
    "polyline",
    "radialGradient",
    "rect",
    "stop",
    "style",
    "svg",
    "switch",
    "symbol",
    "text",
    "textPath",
    "title",
    "tspan",
    "use",
};

// Geometry, presentation and the other attributes that say how those elements draw.
constexpr std::array<std::string_view, 180> kDrawingAttributes{
    "alignment-baseline",
    "amplitude",
    "azimuth",
    "baseFrequency",
    "baseline-shift",
    "bias",
    "class",
    "clip",
    "clip-path",
    "clip-rule",
    "clipPathUnits",
    "color",
    "color-interpolation",
    "color-interpolation-filters",
    "color-rendering",
    "cx",
    "cy",
    "d",
    "diffuseConstant",
    "direction",
    "display",
    "divisor",
    "dominant-baseline",
    "dx",
    "dy",
    "edgeMode",
    "elevation",
    "enable-background",
    "exponent",
    "fill",
    "fill-opacity",
    "fill-rule",
    "filter",
    "filterRes",
    "filterUnits",
    "flood-color",
    "flood-opacity",
    "font",
    "font-family",
    "font-feature-settings",
    "font-kerning",
    "font-size",
    "font-size-adjust",
    "font-stretch",
    "font-style",
    "font-variant",
    "font-variant-caps",
    "font-variant-east-asian",
    "font-variant-ligatures",
    "font-variant-numeric",
    "font-variant-position",
    "font-weight",
    "fr",
    "fx",
    "fy",
    "glyph-orientation-horizontal",
    "glyph-orientation-vertical",
    "gradientTransform",
    "gradientUnits",
    "height",
    "id",
    "image-rendering",
    "in",
    "in2",
    "inline-size",
    "intercept",
    "isolation",
    "k1",
    "k2",
    "k3",
    "k4",
    "kernelMatrix",
    "kernelUnitLength",
    "kerning",
    "lang",
    "lengthAdjust",
    "letter-spacing",
    "lighting-color",
    "limitingConeAngle",
    "line-height",
    "marker",
    "marker-end",
    "marker-mid",
    "marker-start",
    "markerHeight",
    "markerUnits",
    "markerWidth",
    "mask",
    "mask-type",
    "maskContentUnits",
    "maskUnits",
    "media",
    "method",
    "mix-blend-mode",
    "mode",
    "numOctaves",
    "offset",
    "opacity",
    "operator",
    "order",
    "orient",
    "overflow",
    "paint-order",
    "path",
    "pathLength",
    "patternContentUnits",
    "patternTransform",
    "patternUnits",
    "points",
    "pointsAtX",
    "pointsAtY",
    "pointsAtZ",
    "preserveAlpha",
    "preserveAspectRatio",
    "primitiveUnits",
    "r",
    "radius",
    "refX",
    "refY",
    "requiredExtensions",
    "requiredFeatures",
    "result",
    "rotate",
    "rx",
    "ry",
    "scale",
    "seed",
    "shape-rendering",
    "side",
    "slope",
    "spacing",
    "specularConstant",
    "specularExponent",
    "spreadMethod",
    "startOffset",
    "stdDeviation",
    "stitchTiles",
    "stop-color",
    "stop-opacity",
    "stroke",
    "stroke-dasharray",
    "stroke-dashoffset",
    "stroke-linecap",
    "stroke-linejoin",
    "stroke-miterlimit",
    "stroke-opacity",
    "stroke-width",
    "style",
    "surfaceScale",
    "systemLanguage",
    "tableValues",
    "targetX",
    "targetY",
    "text-anchor",
    "text-decoration",
    "text-orientation",
    "text-rendering",
    "textLength",
    "transform",
    "transform-box",
    "transform-origin",
    "type",
    "unicode-bidi",
    "values",
    "vector-effect",
    "viewBox",
    "visibility",
    "white-space",
    "width",
    "word-spacing",
    "writing-mode",
    "x",
    "x1",
    "x2",
    "xChannelSelector",
    "y",
    "y1",
    "y2",
    "yChannelSelector",
    "z",
};

// Elements whose href names another element of the document.
constexpr std::array<std::string_view, 8> kReferringElements{
    "feImage", "filter", "image", "linearGradient", "pattern", "radialGradient", "textPath", "use",
};

// The root's attributes that only say where its drawing lies, which the served markup's own parent says.
constexpr std::array<std::string_view, 7> kRootPlacement{
    "height", "id", "preserveAspectRatio", "viewBox", "width", "x", "y",
};

// Raster images as the renderer's budget wrote them out.
constexpr std::array<std::string_view, 4> kRasterImages{
    "data:image/gif;base64,",
    "data:image/jpeg;base64,",
    "data:image/png;base64,",
    "data:image/webp;base64,",
};

static_assert(std::ranges::is_sorted(kDrawingElements) && std::ranges::is_sorted(kDrawingAttributes) &&
              std::ranges::is_sorted(kReferringElements) && std::ranges::is_sorted(kRootPlacement));

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::binary_search(list, name);
}

using xml_names::draws_text;
using xml_names::kSvgNamespace;
using xml_names::kXlinkNamespace;
using xml_names::kXmlNamespace;
using xml_names::split;
using Namespaces = xml_names::Scope;

using IdRenamer = css::IdRenamer;

struct EmbeddedBudget {
  std::uint64_t remaining;
  bool exceeded = false;
};

// White space between elements is drawn only inside text.
bool is_blank(std::string_view text) { return std::ranges::all_of(text, svg_values::is_space); }

std::string serialised(const pugi::xml_node& node) {
  struct Writer : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
  } writer;
  node.print(writer, "", kWriteOptions, pugi::encoding_utf8);
  return std::move(writer.text);
}

// Copies the parts of a source document that are safe to serve.
class Copier {
 public:
  // `scope` is the id of the element that stands for the source's root, to which style sheets are
  // held; empty for none.
  Copier(const IdRenamer& rename, EmbeddedBudget& budget, int nesting, std::string_view scope)
      : rename_(rename), budget_(budget), nesting_(nesting), scope_(scope) {}

  // The element's children into `to`, at any depth, without recursion.
  void copy_children(const pugi::xml_node& from, pugi::xml_node to, Namespaces& namespaces) const {
    struct Frame {
      pugi::xml_node next;
      pugi::xml_node to;
      std::size_t scope;
      // The definitions that stand for an element that is not served; removed if nothing is kept in it.
      bool stand_in = false;
    };
    std::vector<Frame> stack{{from.first_child(), to, namespaces.depth()}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (!top.next) {
        namespaces.restore(top.scope);
        if (top.stand_in && !top.to.first_child()) top.to.parent().remove_child(top.to);
        stack.pop_back();
        continue;
      }
      const pugi::xml_node node = top.next;
      pugi::xml_node parent = top.to;
      top.next = node.next_sibling();
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        if (!top.stand_in && (draws_text(parent.name()) || !is_blank(node.value())))
          parent.append_child(pugi::node_pcdata).set_value(node.value());
        continue;
      }
      if (node.type() != pugi::node_element) continue;
      const std::size_t scope = namespaces.depth();
      namespaces.declare(node);
      // A link has no place in an icon; what it draws, and how, does: in text as a span, else as a group.
      auto name = namespaces.svg_name(node);
      if (name == "a") name = draws_text(parent.name()) ? "tspan" : "g";
      if (!name || !listed(kDrawingElements, *name)) {
        if (draws_text(parent.name())) {
          namespaces.restore(scope);
          continue;
        }
        stack.push_back({node.first_child(), stand_in(node, parent), scope, true});
        continue;
      }
      pugi::xml_node copy = parent.append_child(std::string(*name).c_str());
      if (*name == "style") {
        // The renderer applies a style sheet whatever its type says, and so does a browser without one.
        // The renderer's text holds each style sheet as one piece of text.
        static constexpr std::array<std::string_view, 1> kType{"type"};
        copy_attributes(node, *name, copy, namespaces, kType);
        copy.append_child(pugi::node_pcdata).set_value(css::served(node.child_value(), rename_, scope_).c_str());
        namespaces.restore(scope);
        continue;
      }
      copy_attributes(node, *name, copy, namespaces, {});
      stack.push_back({node.first_child(), copy, scope});
    }
  }

  void copy_attributes(const pugi::xml_node& from, std::string_view element, pugi::xml_node to,
                       const Namespaces& namespaces, std::span<const std::string_view> except) const {
    for (const pugi::xml_attribute& attribute : from.attributes()) {
      const auto [prefix, local] = split(attribute.name());
      const std::string_view value = attribute.value();
      std::string name;
      std::optional<std::string> kept;
      if (!prefix.empty()) {
        const auto space = namespaces.lookup(prefix);
        if (space == kXmlNamespace && (local == "space" || local == "lang")) {
          name = "xml:" + std::string(local);
          kept = std::string(value);
        } else if (space == kXlinkNamespace && local == "href") {
          name = "xlink:href";
          kept = href(element, value);
        }
      } else if (local == "href") {
        name = "href";
        kept = href(element, value);
      } else if (listed(kDrawingAttributes, local) && !listed(except, local)) {
        name = std::string(local);
        kept = drawing_attribute(local, value);
      }
      if (kept) to.append_attribute(name.c_str()).set_value(kept->c_str());
    }
  }

  // A whole embedded document, its root included, declaring the namespaces it uses.
  std::optional<std::string> document(std::string_view text) const {
    pugi::xml_document source;
    if (!source.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8)) return std::nullopt;
    const pugi::xml_node root = source.document_element();
    Namespaces namespaces;
    namespaces.declare(root);
    if (namespaces.svg_name(root) != "svg") return std::nullopt;
    pugi::xml_document served;
    pugi::xml_node svg = served.append_child("svg");
    svg.append_attribute("xmlns").set_value(std::string(kSvgNamespace).c_str());
    svg.append_attribute("xmlns:xlink").set_value(std::string(kXlinkNamespace).c_str());
    copy_attributes(root, "svg", svg, namespaces, {});
    copy_children(root, svg, namespaces);
    return serialised(svg);
  }

 private:
  // What stands in for an element that is not served: the renderer draws none of it, but draws what a
  // reference names inside it, so its children are kept as definitions. In a switch, which picks the
  // first child whose conditions hold, an empty group with the same conditions keeps that choice.
  pugi::xml_node stand_in(const pugi::xml_node& element, pugi::xml_node parent) const {
    if (std::string_view(parent.name()) != "switch") return parent.append_child("defs");
    pugi::xml_node group = parent.append_child("g");
    for (const char* condition : {"requiredExtensions", "requiredFeatures", "systemLanguage"})
      if (const pugi::xml_attribute attribute = element.attribute(condition))
        group.append_attribute(condition).set_value(attribute.value());
    return group.append_child("defs");
  }

  std::optional<std::string> drawing_attribute(std::string_view name, std::string_view value) const {
    if (name == "id") return rename_(value);
    if (name != "style" && css::has_outside_url(value)) return std::nullopt;
    return css::served(value, rename_);
  }

  std::optional<std::string> href(std::string_view element, std::string_view value) const {
    if (!listed(kReferringElements, element)) return std::nullopt;
    if (value.starts_with('#')) return "#" + rename_(value.substr(1));
    if (element != "image" && element != "feImage") return std::nullopt;
    if (std::ranges::any_of(kRasterImages, [&](std::string_view start) { return value.starts_with(start); }))
      return std::string(value);
    return embedded_document(value);
  }

  // An SVG image, which the renderer's budget holds gzip-compressed, uncompressed and served by the
  // same rules, since browsers read no compressed data: URL.
  std::optional<std::string> embedded_document(std::string_view value) const {
    if (nesting_ >= kMaxNesting || budget_.exceeded) return std::nullopt;
    auto url = data_url::decode(value);
    if (!url || url->mime != kSvgImage) return std::nullopt;
    if (gzip::has_magic(url->payload)) {
      auto inflated = gzip::inflate_bounded(url->payload, budget_.remaining);
      if (!inflated) return std::nullopt;
      url->payload = std::move(*inflated);
    }
    const IdRenamer own_ids = [](std::string_view id) { return std::string(id); };
    const Copier nested(own_ids, budget_, nesting_ + 1, {});
    const auto text = nested.document({reinterpret_cast<const char*>(url->payload.data()), url->payload.size()});
    if (!text) return std::nullopt;
    std::string encoded =
        data_url::encode(kSvgImage, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
    if (encoded.size() > budget_.remaining) {
      budget_.exceeded = true;
      return std::nullopt;
    }
    budget_.remaining -= encoded.size();
    return encoded;
  }

  const IdRenamer& rename_;
  EmbeddedBudget& budget_;
  int nesting_;
  std::string_view scope_;
};

// Whether the root's drawing must be wrapped to keep its own mapping and presentation: a viewBox other
// than "0 0 width height", or anything beyond where it lies.
bool needs_wrapper(const pugi::xml_node& root, float width, float height) {
  if (const pugi::xml_attribute view_box = root.attribute("viewBox")) {
    std::array<double, 4> box{};
    if (svg_values::read_numbers(view_box.value(), box) == box.size() && box[2] > 0 && box[3] > 0 &&
        !(box[0] == 0 && box[1] == 0 && static_cast<float>(box[2]) == width && static_cast<float>(box[3]) == height))
      return true;
  }
  return std::ranges::any_of(root.attributes(), [](const pugi::xml_attribute& attribute) {
    const auto [prefix, local] = split(attribute.name());
    if (prefix == "xml") return local == "space" || local == "lang";
    return prefix.empty() && listed(kDrawingAttributes, local) && !listed(kRootPlacement, local);
  });
}

}  // namespace

std::expected<std::string, ZevodonError> artwork(std::string_view source_text, float width, float height,
                                                 std::uint64_t embedded_limit) {
  pugi::xml_document source;
  if (!source.load_buffer(source_text.data(), source_text.size(), kParseOptions, pugi::encoding_utf8)) return {};
  const pugi::xml_node root = source.document_element();
  std::set<std::string, std::less<>> ids;
  for (const auto& found : source.select_nodes("//*[@id]")) ids.insert(found.node().attribute("id").value());
  const IdRenamer rename = [&](std::string_view id) {
    return ids.contains(id) ? std::string(kIdPrefix) + std::string(id) : std::string(id);
  };
  Namespaces namespaces;
  namespaces.declare(root);
  EmbeddedBudget budget{embedded_limit};
  // Style sheets are held to an element standing for the source's root, which keeps the root's id.
  const bool styled = !source.select_nodes("//*[local-name()='style']").empty();
  const pugi::xml_attribute root_id = root.attribute("id");
  const std::string scope = !styled ? std::string() : root_id ? rename(root_id.value()) : std::string(kScopeId);
  const Copier copier(rename, budget, 0, scope);
  pugi::xml_document served;
  pugi::xml_node holder = served.append_child("svg");
  pugi::xml_node drawing = holder;
  if (styled || needs_wrapper(root, width, height)) {
    drawing = holder.append_child("svg");
    // A root's own id comes with its other attributes.
    if (styled && !root_id) drawing.append_attribute("id").set_value(scope.c_str());
    drawing.append_attribute("width").set_value("100%");
    drawing.append_attribute("height").set_value("100%");
    static constexpr std::array<std::string_view, 4> kOwnSize{"height", "width", "x", "y"};
    copier.copy_attributes(root, "svg", drawing, namespaces, kOwnSize);
  }
  copier.copy_children(root, drawing, namespaces);
  if (budget.exceeded)
    return std::unexpected(
        ZevodonError::invalid_input("SVG images embedded in the artwork exceed the byte limit once uncompressed"));
  std::string markup;
  for (const pugi::xml_node& child : holder.children()) markup += serialised(child);
  return markup;
}

}  // namespace tessel::core::svg_markup
