// An SVG or SVGZ source through the loader (size limit, gzip, UTF-8 check, parsing, cleaning and the
// budget over nested data URLs, whose raster headers are probed), then drawn at a small size and
// served as zevodon.svg, which must be well-formed, bind no prefix of its own and hold nothing that
// runs or reaches out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <pugixml.hpp>

#include "encode/svg_output.h"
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

namespace {

bool allowed_prefixed(std::string_view name) {
  return name == "xlink:href" || name == "xml:space" || name == "xml:lang" || name == "xmlns:xlink";
}

void check_served(const std::string& served) {
  pugi::xml_document document;
  if (!document.load_buffer(served.data(), served.size())) std::abort();
  for (const pugi::xpath_node& found : document.select_nodes("//*")) {
    const pugi::xml_node element = found.node();
    if (std::string_view(element.name()).find(':') != std::string_view::npos) std::abort();
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      const std::string_view name = attribute.name();
      const std::string_view value = attribute.value();
      if (name.find(':') != std::string_view::npos && !allowed_prefixed(name)) std::abort();
      if (name.size() > 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N')) std::abort();
      if ((name == "href" || name == "xlink:href") && !value.starts_with('#') && !value.starts_with("data:image/"))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessel::test_support::ScratchFolder folder(tessel::fuzz::scratch_base());
  static const tessel::core::ImageProcessor processor;
  const auto path = folder.write("source.svg", std::span(data, size));
  auto tree = tessel::core::load_svg_tree(path, processor, tessel::core::probe_embedded_raster);
  if (!tree) return 0;
  static_cast<void>(tessel::core::render_svg_tree(*tree, 24));
  const auto served = tessel::core::svg_output::document(tessel::core::ZevodonConfig{}, tree->text(), tree->width(),
                                                         tree->height(), processor.max_file_size);
  if (served) check_served(*served);
  return 0;
}
