// artwork.h: one prepared source artwork and the PNG outputs planned from it. The names of the files
// made from it are artwork::filename, beside the other output names.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalogue.h"
#include "error.h"
#include "pixels/image.h"
#include "pixels/image_processor.h"

namespace tessel::core {

// One PNG output: a copy of its catalogue entry, where it goes and what it is flattened onto.
struct GenerationTask {
  ZevodonSize size;
  std::filesystem::path path;
  Background background;
};

// One loaded source and everything planned from it; rendering never goes back to the source file.
struct Artwork {
  // The decoded raster in its own layout, or the rendered 8-bit RGBA raster of an SVG source.
  Image image;
  std::filesystem::path source;
  std::vector<GenerationTask> tasks;
  // Outputs left out because the source is too small for them.
  std::vector<std::filesystem::path> skipped;
  // Square sizes of this artwork's zevodon.ico, ascending; empty means no ICO.
  std::vector<std::uint32_t> ico_sizes;
  // The normalised zevodon.svg document, for SVG sources when it was asked for, or why it could not
  // be made; the file then fails alone.
  std::optional<std::expected<std::string, ZevodonError>> svg;
  // What the user should know about how the source was drawn.
  std::optional<std::string> warning;
  bool vector = false;
  bool dark = false;
};

namespace artwork {

// Whether a pairing candidate is present, judged by its own status (links are not followed): nothing
// there is false, a regular file true, anything else an error.
std::expected<bool, ZevodonError> regular_sibling(const std::filesystem::path& path);

}  // namespace artwork
}  // namespace tessel::core
