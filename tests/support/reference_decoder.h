// reference_decoder.h: raster files decoded by an independent decoder (Pillow), for comparing pixels.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel::test_support {

struct ReferenceImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 8-bit RGBA, row by row.
  std::vector<std::uint8_t> rgba;
};

// The file's first frame as Pillow decodes it, or the reason it could not: Pillow's error, or a
// missing interpreter or module (the test command installs both).
struct ReferenceResult {
  ReferenceImage image;
  std::string error;
};
ReferenceResult decode_with_pillow(const std::filesystem::path& file);

}  // namespace tessel::test_support
