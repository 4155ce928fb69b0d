// parent_load.h: an SVG or SVGZ source read from its file under the image settings' limits, and
// handed whole to the renderer child, which draws it once at the size the outputs need.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>

#include "error.h"
#include "svg/parent_rasteriser.h"

namespace tessel::core {

struct ImageProcessor;

// The file read under `settings.max_file_size` (before and after inflating gzip data, which is
// recognised by its leading bytes whatever the extension) and checked to be UTF-8: the only work this
// process does on the text, linear in its length and held to the limit in memory. Then
// svg_rasteriser::render draws it with a short side of `short_side`, and makes the served markup
// too when `markup` is set. Errors are InvalidInput with the fixed messages, or IoError when the file
// cannot be opened.
std::expected<svg_rasteriser::Drawing, ZevodonError> load_svg_artwork(const std::filesystem::path& path,
                                                                      const ImageProcessor& settings,
                                                                      std::uint32_t short_side, bool markup,
                                                                      const svg_rasteriser::Launch& launch = {});

}  // namespace tessel::core
