// child_input.h: parsing SVG text under one budget shared with everything it embeds through data: URLs.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "error.h"
#include "svg/child_tree.h"

namespace tessel::core::svg_input {

// Width and height read from the header of a raster image in memory, or nothing when the header cannot
// be read. `mime` names the format the leading bytes were recognised as: "image/png", "image/jpeg",
// "image/gif", "image/webp", "image/bmp", "image/tiff" or "image/x-icon".
using RasterProbe = std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(
    std::span<const std::uint8_t> bytes, std::string_view mime)>;

// The document, cleaned of every reference that could leave it (see svg_references.h), with each data:
// URL of an image or feImage element, in nested documents too, resolved under one budget: at most
// `limit` bytes of text and embedded data together, 32,000,000 embedded pixels and 32,768 per side,
// and at most 8 levels of embedded documents. Embedded SVG documents are counted at the raster size
// the renderer draws them at. A reference the budget refuses fails the whole document; one that is
// merely unusable is dropped.
//
// Errors, all InvalidInput: "SVG exceeds the byte limit" (text longer than `limit`), "SVG embedded
// resources exceed the byte, pixel or nesting limit, or contain invalid compressed data", and "Cannot
// parse SVG: {parser message}".
std::expected<SvgTree, ZevodonError> parse(std::string_view text, std::uint64_t limit, const RasterProbe& probe);

}  // namespace tessel::core::svg_input
