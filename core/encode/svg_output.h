// svg_output.h: the normalised zevodon.svg, the source artwork placed on a square canvas.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"
#include "error.h"

namespace tessel::core::svg_output {

// The document for an SVG source whose cleaned text is `source_text` and whose intrinsic size is
// width × height: padded, fitted or cropped like the PNGs, over the optional background, with the
// optional dark-theme brightness filter. The artwork is svg_markup::artwork, whose error it returns.
std::expected<std::string, ZevodonError> document(const ZevodonConfig& config, std::string_view source_text,
                                                  float width, float height, std::uint64_t embedded_limit);

// The shortest decimal text that reads back as the same 32-bit value, never with an exponent.
std::string shortest(float value);

}  // namespace tessel::core::svg_output
