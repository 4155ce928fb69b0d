// png_decode.h: PNG files decoded by libspng alone, so that tests check the tool's files with code
// that is not the tool's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tessel::test_support {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;  // as the file's IHDR gives it
  // Row by row, four samples a pixel: 8-bit, or 16-bit in host order. A tRNS chunk is applied,
  // whether it extends a palette or names a transparent grey or RGB value.
  std::vector<std::uint8_t> rgba;
};

enum class SampleDepth { Eight, Sixteen };

// Nothing when libspng refuses the file.
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file, SampleDepth depth = SampleDepth::Eight);
std::optional<DecodedPng> decode_png_file(const std::filesystem::path& path);

}  // namespace tessel::test_support
