// child_serve.h: the renderer child's entry. This program starts itself again to draw an SVG
// document: everything that touches the renderer, or may cost more than linear work, happens there,
// under the limits of limits.h.
#pragma once
#include <optional>

namespace tessel::core::svg_rasteriser {

// When this process was started by this program as its renderer child, serves the one request and
// returns the exit status for main. Otherwise nothing: a renderer variable this program did not set
// is removed from the environment and the program runs as usual. Called first thing in main, before
// any thread starts.
std::optional<int> serve_request();

}  // namespace tessel::core::svg_rasteriser
