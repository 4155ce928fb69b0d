// child_css_sheet.h: the URLs of style sheets, style attributes and presentation attributes, found by
// their tokens, the two ways the program rewrites them, and the rules of a style sheet as the cost of
// drawing reads them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core::css {

// Every URL the text names: url() tokens and functions (quoted or not, "url" in any case and spelled
// with escapes too), src() functions, the strings of image-set(), image() and cross-fade(), and
// malformed url( tokens. A var(), env(), attr(), if() or custom function inside one of those image
// functions counts as a URL that is not internal, since what it stands for is not known here. A URL
// is internal when it is a reference into the document, "#" followed by an id.

// For the renderer: every URL that is not internal replaced by the keyword none, and every @import
// rule removed. The rest of the text is kept as it stands.
std::string internal_only(std::string_view css);

// Whether the text names any URL that is not internal.
bool has_outside_url(std::string_view css);

// Whether an id of the document is to be renamed, and its new name.
using IdRenamer = std::function<std::string(std::string_view id)>;

// For serving: every @import rule, and every rule or declaration naming a URL that is not internal,
// removed whole; internal URLs, and the #id selectors of rules, renamed through `rename` (which
// returns the id unchanged to keep it). Works for a style sheet and for a style attribute's
// declarations alike.
//
// With a `scope`, the id of the element that stands for the source's root, the selectors of each
// rule at the top of the sheet or inside @media, @supports, @layer, @container, @document, @scope or
// @starting-style can match only that element and what it holds, so that the sheet styles nothing
// around it: each selector S becomes "#scope S" and S with "#scope" added to its first compound
// (after its type selector, ":root" there becoming [id="scope"]). Both forms add one id to the
// specificity of every rule alike.
std::string served(std::string_view css, const IdRenamer& rename, std::string_view scope = {});

// The one simple selector of a selector's last compound that narrows it most: its id, else its first
// class, else its type. Universal when it has none of them, however else it is narrowed: attribute
// selectors, pseudo-classes, and the compounds before the last are not judged, so an element the
// selector matches always has this subject.
struct Subject {
  enum class Kind : std::uint8_t { Universal, Type, Class, Id };
  Kind kind = Kind::Universal;
  std::string name;  // escapes resolved; empty when Universal
};

struct Declaration {
  std::string name;   // escapes resolved
  std::string value;  // as written, up to its semicolon or the end of the block
};

struct StyleRule {
  std::vector<Subject> subjects;  // one for each selector of the list
  std::vector<Declaration> declarations;
};

// The style rules of a sheet, those inside at-rule blocks too, whatever the at-rule's
// condition. Linear in the length of the text.
std::vector<StyleRule> style_rules(std::string_view css);

}  // namespace tessel::core::css
