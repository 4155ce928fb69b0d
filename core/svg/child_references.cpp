/*
 * Parses SVG text into a tree, rewrites the attributes and style sheets that can hold references,
 * and writes the tree back as text. One traversal edits attributes in place and gathers the style
 * elements, whose contents are rewritten afterwards. An image's href that is not a fragment goes
 * to the caller's callback, which may call clean() again for an embedded document; this works
 * because each call keeps its state in its own locals.
 */
#include "svg/child_references.h"

#include <pugixml.hpp>

#include <algorithm>
#include <ranges>
#include <vector>

#include <fmt/format.h>

#include "svg/child_css_sheet.h"

namespace tessel::core::svg_references {
namespace {

// White space between elements must survive parsing, since inside text it is drawn. Comments,
// processing instructions and the doctype are not kept by these options, so they are missing from
// the output.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;
constexpr unsigned kWriteOptions = pugi::format_raw | pugi::format_no_declaration;

// The prefix is cut off without looking up its namespace, so "xlink:href" and "a:href" both count
// as "href".
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_href(std::string_view attribute) { return local_name(attribute) == "href" && !attribute.starts_with("xmlns"); }

bool loads_images(std::string_view element) {
  const std::string_view name = local_name(element);
  return name == "image" || name == "feImage";
}

// Everything a style element holds as one text, as the renderer reads it: children of any kind and
// depth are joined, so a reference cannot hide across a boundary.
std::string style_text(const pugi::xml_node& style) {
  std::string text;
  // Walks without recursion and climbs no higher than the style element: "a<b>c</b>d" inside it
  // gives "acd".
  for (pugi::xml_node node = style.first_child(); node && node != style;) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != style && !node.next_sibling()) node = node.parent();
    if (node != style) node = node.next_sibling();
  }
  return text;
}

class Cleaner : public pugi::xml_tree_walker {
 public:
  explicit Cleaner(const ImageReference& image_reference) : image_reference_(image_reference) {}

  // Returning false would end the traversal and leave the remaining elements uncleaned.
  bool for_each(pugi::xml_node& node) override {
    if (node.type() != pugi::node_element) return true;
    clean_attributes(node);
    if (local_name(node.name()) == "style") styles_.push_back(node);
    return true;
  }

  // Style sheets are rewritten once the walk is over, since that replaces their children; innermost
  // first, so that no rewrite removes a style element still waiting and nested sheets are read once.
  void clean_styles() {
    for (pugi::xml_node& style : styles_ | std::views::reverse) {
      const std::string css = css::internal_only(style_text(style));
      while (style.first_child()) style.remove_child(style.first_child());
      style.append_child(pugi::node_pcdata).set_value(css.c_str());
    }
  }

 private:
  void clean_attributes(pugi::xml_node& element) {
    const bool images = loads_images(element.name());
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;) {
      // Taken first, because removing the attribute invalidates its handle.
      const pugi::xml_attribute next = attribute.next_attribute();
      const std::string_view value = attribute.value();
      // Left empty, this removes the attribute: on a use element "#a" stays, while "other.svg#a"
      // goes.
      std::optional<std::string> replacement;
      if (is_href(attribute.name())) {
        if (value.starts_with('#'))
          replacement = std::string(value);
        else if (images)
          replacement = image_reference_(value);
      } else {
        // Not just style: presentation attributes such as fill or mask can hold url() too.
        replacement = css::internal_only(value);
      }
      if (!replacement)
        element.remove_attribute(attribute);
      else if (*replacement != value)
        attribute.set_value(replacement->c_str());
      attribute = next;
    }
  }

  // Held by reference, so the callback must outlive the Cleaner.
  const ImageReference& image_reference_;
  std::vector<pugi::xml_node> styles_;
};

// pugixml hands over its output in chunks, so each write appends.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::expected<std::string, std::string> clean(std::string_view text, const ImageReference& image_reference) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  Cleaner cleaner(image_reference);
  document.traverse(cleaner);
  cleaner.clean_styles();
  StringWriter writer;
  document.save(writer, "", kWriteOptions, pugi::encoding_utf8);
  return std::move(writer.text);
}

}  // namespace tessel::core::svg_references
