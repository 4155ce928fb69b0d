// svg_output.h: the normalised zevodon.svg, the source artwork placed on a square canvas.
#pragma once
#include <string>
#include <string_view>

#include "config/config.h"

namespace tessel::core::svg_output {

// The document for an SVG source whose served markup (svg_markup::artwork) is `markup` and whose
// intrinsic size is width × height: padded, fitted or cropped like the PNGs, over the optional
// background, with the optional dark-theme brightness filter.
std::string document(const ZevodonConfig& config, std::string_view markup, float width, float height);

// The shortest decimal text that reads back as the same 32-bit value, never with an exponent.
std::string shortest(float value);

}  // namespace tessel::core::svg_output
