// svg_load.h: an SVG or SVGZ source read from its file under the image settings' limits, and drawn
// once at the size the outputs need.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>

#include "error.h"
#include "input/svg_input.h"
#include "input/svg_rasteriser.h"
#include "input/svg_tree.h"
#include "pixels/image.h"

namespace tessel::core {

struct ImageProcessor;

// The file read under `settings.max_file_size` (before and after inflating gzip data, which is
// recognised by its leading bytes whatever the extension), checked to be UTF-8 and parsed with
// svg_input::parse. Errors are InvalidInput with the fixed messages, or IoError when the file cannot
// be opened. `probe` reads the headers of embedded raster images.
std::expected<SvgTree, ZevodonError> load_svg_tree(const std::filesystem::path& path, const ImageProcessor& settings,
                                                   const svg_input::RasterProbe& probe);

// The tree drawn once at the size whose short side reaches `short_side`, within 8,192 pixels on the
// long side and 32 million pixels in area, as 8-bit RGBA with straight alpha. The drawing happens in
// a child process started by `launch` under its limits; a render that breaks them, crashes or
// returns the wrong amount fails with "SVG could not be rasterised at {W}x{H}: {reason}".
std::expected<Image, ZevodonError> render_svg_tree(const SvgTree& tree, std::uint32_t short_side,
                                                   const svg_rasteriser::Launch& launch = {});

}  // namespace tessel::core
