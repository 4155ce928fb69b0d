// child_entities.h: the general entities a document declares in its internal DTD subset, expanded.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessel::core::xml_entities {

// What expanding may produce: bytes written by entity references and references followed.
struct Allowance {
  std::uint64_t bytes = 0;
  std::uint64_t references = 0;
};

inline constexpr std::string_view kBeyondAllowance = "XML entities expand beyond the limit";

struct Expanded {
  std::string text;
  Allowance used;
};

// The document without its document type declaration, each reference to an internal general entity
// of its internal subset replaced as XML replaces it: in content by the replacement text read as
// content, in attribute values as data. The first declaration of a name counts; character
// references in a literal are decoded when it is declared. References to external entities become
// nothing, and nothing outside the text is ever read. Predefined and undeclared references, and
// documents without a document type declaration, are left as they are.
//
// Stops as soon as expanding produces more than `allowance.bytes` bytes or follows more than
// `allowance.references` references (kBeyondAllowance), and at an entity that
// refers to itself ("XML entity {name} refers to itself") or lies more than 64 references deep ("XML
// entities nest too deeply"). A declaration that cannot be read gives
// "Error parsing document type declaration".
std::expected<Expanded, std::string> expand(std::string_view text, Allowance allowance);

}  // namespace tessel::core::xml_entities
