/*
 * Resolves XML prefixes to namespaces during a walk of the tree. Declaring an element stacks its
 * bindings per prefix, so inner ones hide outer ones, and restoring to an earlier depth uncovers
 * them again.
 */
#include "svg/child_xml_names.h"

#include <pugixml.hpp>

namespace tessel::core::xml_names {

QualifiedName split(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

void Scope::declare(const pugi::xml_node& element) {
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    const auto [prefix, local] = split(attribute.name());
    std::optional<std::string_view> bound;
    // The default namespace is kept under the empty prefix; xmlns:a="…" is kept under "a".
    if (prefix.empty() && local == "xmlns")
      bound = std::string_view{};
    else if (prefix == "xmlns")
      bound = local;
    if (!bound) continue;
    bindings_[*bound].push_back(attribute.value());
    declared_.push_back(*bound);
  }
}

void Scope::restore(std::size_t depth) {
  while (declared_.size() > depth) {
    auto found = bindings_.find(declared_.back());
    found->second.pop_back();
    // Emptied stacks are erased because lookup takes the last entry of whatever it finds.
    if (found->second.empty()) bindings_.erase(found);
    declared_.pop_back();
  }
}

std::optional<std::string_view> Scope::lookup(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  if (const auto found = bindings_.find(prefix); found != bindings_.end()) return found->second.back();
  if (prefix.empty()) return std::string_view{};
  return std::nullopt;
}

// Elements in no namespace count as SVG too; an undeclared prefix gives nothing.
std::optional<std::string_view> Scope::svg_name(const pugi::xml_node& element) const {
  const auto [prefix, local] = split(element.name());
  const auto name = lookup(prefix);
  if (!name || (!name->empty() && *name != kSvgNamespace)) return std::nullopt;
  return local;
}

}  // namespace tessel::core::xml_names
