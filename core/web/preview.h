// preview.h: a self-contained page for checking a bundle by eye, opened straight from the output
// directory.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "config/config.h"
#include "generation_result.h"

namespace tessel::core::preview {

// One source artwork shown in the side panel, by the reduced copy written beside the icons.
struct Source {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dark = false;
};

// The whole page: the sources that were written, one card per written image (PNG and ICO cards
// sized by the outcome's encoded sizes; a PNG or ICO without one gets no card), and the skipped and
// failed outputs. Images are linked by bare encoded names beside the page; nothing else is loaded.
std::string generate(const GenerationResult& outcome, const ZevodonConfig& config, std::span<const Source> sources);

}  // namespace tessel::core::preview
