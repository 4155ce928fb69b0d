// An SVG or SVGZ source through the loader (size limit, gzip, UTF-8 check, parsing, cleaning and the
// budget over nested data URLs, whose raster headers are probed), then drawn at a small size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "input/raster_input.h"
#include "input/svg_load.h"
#include "input/svg_rasteriser.h"
#include "pixels/image_processor.h"
#include "scratch_file.h"

// Each document is drawn by this program started again as the renderer child, which must serve the
// request rather than fuzz.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const auto status = tessel::core::svg_rasteriser::serve_request()) std::_Exit(*status);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessel::test_support::ScratchFolder folder(tessel::fuzz::scratch_base());
  static const tessel::core::ImageProcessor processor;
  const auto path = folder.write("source.svg", std::span(data, size));
  auto tree = tessel::core::load_svg_tree(path, processor, tessel::core::probe_embedded_raster);
  if (tree) static_cast<void>(tessel::core::render_svg_tree(*tree, 24));
  return 0;
}
