// child_xml_names.h: element and attribute names of an XML document read with pugixml, resolved to their
// namespaces as the namespace declarations in force say.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pugi {
class xml_node;
}

namespace tessel::core::xml_names {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct QualifiedName {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
};

QualifiedName split(std::string_view name);

// Whether an SVG element of this local name holds text that is drawn: text, tspan or textPath.
inline bool draws_text(std::string_view local_name) {
  return local_name == "text" || local_name == "tspan" || local_name == "textPath";
}

// The declarations in force at an element, kept while a walk descends. Each prefix keeps its own
// stack, so that no number of declarations makes a lookup slower. The names are views into the
// document, which must outlive the scope.
class Scope {
 public:
  std::size_t depth() const { return declared_.size(); }
  // Adds the element's own xmlns and xmlns:prefix declarations.
  void declare(const pugi::xml_node& element);
  // Forgets the declarations made since the scope had `depth` of them.
  void restore(std::size_t depth);

  // The namespace a prefix names ("" for the default one): empty for none, nothing when unbound.
  std::optional<std::string_view> lookup(std::string_view prefix) const;

  // The local name of an SVG element: one in SVG's namespace or in none, as the renderer takes both.
  std::optional<std::string_view> svg_name(const pugi::xml_node& element) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::string_view>> bindings_;
  std::vector<std::string_view> declared_;
};

}  // namespace tessel::core::xml_names
