// child_markup.h: the source artwork's drawing as markup that is safe to serve from a web site.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace tessel::core::svg_markup {

// The drawing of a cleaned SVG document (the renderer's text, whose intrinsic size is width × height)
// as markup for an SVG element whose viewBox is "0 0 width height", with every id given the prefix
// "artwork-". It is copied through an allow-list, so that nothing in it can run script or reach
// outside it wherever it is opened:
// - elements of the SVG namespace (or of none) that draw, or define what is drawn, are kept; an <a>
//   becomes a <g> (a <tspan> in text) that keeps its presentation but links nowhere; every other
//   element is replaced by a <defs> holding what is kept of its elements, which references may still
//   draw as the renderer draws them (in a switch, by an empty <g> with the element's conditions
//   holding them, so that the switch picks the same child), and goes whole inside text;
// - style sheets are kept whatever their type, which the renderer ignores, without it;
// - attributes are kept when they are geometry or presentation attributes, xml:space and xml:lang,
//   and hrefs to the document's own ids or, on images, to raster images and SVG documents embedded as
//   data: URLs; a presentation attribute naming any other URL goes; style sheets and style
//   attributes lose each rule or declaration that names one;
// - embedded SVG documents are served by the same rules, uncompressed, in at most `embedded_limit`
//   bytes in all;
// - when the source's root maps its drawing into its size other than one to one (a viewBox of another
//   size or origin) or carries presentation of its own, or the source has style sheets, the drawing
//   is wrapped in an SVG element that does the same; with style sheets it has the root's id (or
//   "tessel-drawing"), and their rules can match nothing outside it (css::served with that scope).
// No namespace is declared in the markup: its elements are unprefixed, for a parent whose default
// namespace is SVG's and which binds the prefix xlink.
std::expected<std::string, ZevodonError> artwork(std::string_view source_text, float width, float height,
                                                 std::uint64_t embedded_limit);

}  // namespace tessel::core::svg_markup
