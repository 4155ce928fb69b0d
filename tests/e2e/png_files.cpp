#include "png_files.h"

#include <spng.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tessel::e2e {
namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

}  // namespace

std::vector<std::uint8_t> encode_png(const Pixels& pixels) {
  Context context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{pixels.width, pixels.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(context.get(), &header);
  if (spng_encode_image(context.get(), pixels.rgba.data(), pixels.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    throw std::runtime_error("libspng could not encode the fixture");
  std::size_t length = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &length, &error), std::free);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return {bytes, bytes + length};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_pattern_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  Pixels pattern{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &pattern.rgba[(std::size_t{y} * width + x) * 4];
      const bool inside = x >= width / 8 && x < width - width / 8 && y >= height / 8 && y < height - height / 8;
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
      pixel[2] = 160;
      pixel[3] = inside ? 255 : 0;
    }
  }
  write_bytes(path, encode_png(pattern));
}

std::optional<Pixels> decode_png(const std::vector<std::uint8_t>& bytes) {
  Context context(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(context.get(), bytes.data(), bytes.size());
  spng_ihdr header{};
  std::size_t size = 0;
  if (spng_get_ihdr(context.get(), &header) != 0 || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  Pixels pixels{header.width, header.height, std::vector<std::uint8_t>(size)};
  if (spng_decode_image(context.get(), pixels.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  return pixels;
}

std::optional<Pixels> decode_png_file(const std::filesystem::path& path) { return decode_png(read_bytes(path)); }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tessel::e2e
