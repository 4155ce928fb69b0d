// An SVG or SVGZ source through the loader (size limit, gzip, UTF-8 check, parsing, cleaning and the
// budget over nested data URLs, whose raster headers are probed), then drawn at a small size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pixels/image_processor.h"
#include "input/raster_input.h"
#include "scratch_file.h"

namespace {

std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_embedded(std::span<const std::uint8_t> bytes,
                                                                      std::string_view mime) {
  const auto format = tessel::core::raster_format_of_mime(mime);
  if (!format) return std::nullopt;
  return tessel::core::probe_raster_bytes(bytes, *format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessel::test_support::ScratchFolder folder(tessel::fuzz::scratch_base());
  static const tessel::core::ImageProcessor processor;
  const auto path = folder.write("source.svg", std::span(data, size));
  auto tree = processor.load_svg_tree(path, probe_embedded);
  if (tree) static_cast<void>(tessel::core::ImageProcessor::render_svg_tree(*tree, 24));
  return 0;
}
