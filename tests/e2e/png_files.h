// png_files.h: PNG files written and read with libspng alone, independent of the tool's own code.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// The decoded image, or nothing when libspng refuses the bytes.
std::optional<Pixels> decode_png(const std::vector<std::uint8_t>& bytes);
std::optional<Pixels> decode_png_file(const std::filesystem::path& path);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tessel::e2e
