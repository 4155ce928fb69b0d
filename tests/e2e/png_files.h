// png_files.h: PNG sources written with libspng alone, independent of the tool's own code.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessel::e2e {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The pixels as an 8-bit RGBA PNG file.
std::vector<std::uint8_t> encode_png(const Pixels& pixels);

// An opaque-on-transparent test pattern of the given size, written as an RGBA PNG.
void write_pattern_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace tessel::e2e
