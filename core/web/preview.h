// preview.h: a self-contained page for checking a bundle by eye, opened straight from the output
// directory.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "config/config.h"
#include "error.h"
#include "generation_result.h"

namespace tessel::core::preview {

// One source artwork shown in the side panel, by the reduced copy written beside the icons.
struct Source {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dark = false;
};

// Width and height of a written PNG or ICO file, read from its header alone; a file whose header
// cannot be read gets no card.
using MeasureImage = std::function<std::expected<std::pair<std::uint32_t, std::uint32_t>, ZevodonError>(
    const std::filesystem::path& path)>;

// The whole page: the sources that were written, one card per written image (measured by `measure`),
// and the skipped and failed outputs. Images are linked by bare encoded names beside the page;
// nothing else is loaded.
std::string generate(const GenerationResult& outcome, const ZevodonConfig& config, std::span<const Source> sources,
                     const MeasureImage& measure);

}  // namespace tessel::core::preview
