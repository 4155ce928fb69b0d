// child_css_sheet.h: the URLs of style sheets, style attributes and presentation attributes, found by
// their tokens, and the two ways the program rewrites them.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace tessel::core::css {

// Every URL the text names: url() tokens and functions (quoted or not, "url" in any case and spelled
// with escapes too), src() functions, the strings of image-set(), image() and cross-fade(), and
// malformed url( tokens. A URL is internal when it is a reference into the document, "#" followed by
// an id.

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
std::string served(std::string_view css, const IdRenamer& rename);

}  // namespace tessel::core::css
