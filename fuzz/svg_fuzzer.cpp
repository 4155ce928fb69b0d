// SVG text through what the renderer child does with it before and around drawing (parsing, cleaning
// and the budget over nested data URLs, whose raster headers are probed; pricing), then served as
// zevodon.svg, which must be well-formed, bind no prefix of its own and hold nothing that runs or
// reaches out. It runs in this process, where coverage guides the fuzzer; the drawing itself is the
// renderer's and is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <pugixml.hpp>

#include "encode/svg_output.h"
#include "input/raster_input.h"
#include "svg/canvas_size.h"
#include "svg/child_cost.h"
#include "svg/child_input.h"
#include "svg/child_markup.h"
#include "utf8.h"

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
  using namespace tessel::core;
  constexpr std::uint64_t kLimit = 52'428'800;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(text)) return 0;
  const auto tree = svg_input::parse(text, kLimit, probe_embedded_raster);
  if (!tree) return 0;
  if (const auto canvas = svg_canvas::size_for(tree->width(), tree->height(), 24))
    static_cast<void>(svg_cost::refusal(svg_cost::measure(tree->text()), canvas->width, canvas->height));
  const auto markup = svg_markup::artwork(tree->text(), tree->width(), tree->height(), kLimit);
  if (markup) check_served(svg_output::document(ZevodonConfig{}, *markup, tree->width(), tree->height()));
  return 0;
}
