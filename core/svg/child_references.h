// child_references.h: an SVG document stripped of every reference that could reach outside it.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::core::svg_references {

// Given the reference of an image or feImage element, the reference to put in its place, or nothing to
// drop it.
using ImageReference = std::function<std::optional<std::string>(std::string_view href)>;

// The document read as XML without its DTD (so no entity is expanded and no external subset is
// fetched), without comments and processing instructions, and written out again with:
// - every href (any prefix) of an image or feImage element that does not start with "#" replaced
//   through `image_reference`;
// - every other href that does not start with "#" removed;
// - in attributes and style sheets, read as CSS reads them, every URL that is not a reference into
//   the document turned into none and every @import rule removed (css::internal_only).
// Fails with the XML parser's message.
std::expected<std::string, std::string> clean(std::string_view text, const ImageReference& image_reference);

}  // namespace tessel::core::svg_references
