/*
 * Gives the raster decoders their shared groundwork: a stdio stream over bytes in memory, a size
 * and memory check, and a bounded read of whatever is left in a stream. The check works from
 * numbers alone and touches no stream, so a decoder can run it as soon as it knows the dimensions.
 * Failures come back as image errors, except that open_memory answers with a null pointer.
 */
#include "input/raster_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessel::core::raster_codec {

FilePtr open_memory(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  // fmemopen never writes through a stream opened for reading.
  return FilePtr(::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"));
}

std::expected<void, ZevodonError> check_decode(const DecodeLimits& limits, Dimensions size,
                                               std::uint64_t bytes_per_pixel, std::uint64_t other_bytes) {
  if (size.width > limits.max_width || size.height > limits.max_height)
    return std::unexpected(
        ZevodonError::image(fmt::format("Image of {}x{} exceeds the decoder's {}x{} limit", size.width, size.height,
                                        limits.max_width, limits.max_height)));
  // Divided rather than multiplied, so that nothing overflows whatever the sizes.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  // The first test keeps the subtraction from wrapping below zero. With a limit of 1000, 200 other
  // bytes and 4 bytes per pixel, 800 / 4 allows 200 pixels and refuses 201.
  if (other_bytes > limits.max_alloc ||
      (bytes_per_pixel > 0 && pixels > (limits.max_alloc - other_bytes) / bytes_per_pixel))
    return std::unexpected(
        ZevodonError::image(fmt::format("Decoding a {}x{} image needs more than the decoder's {}-byte memory limit",
                                        size.width, size.height, limits.max_alloc)));
  return {};
}

std::expected<std::vector<std::uint8_t>, ZevodonError> read_rest(std::FILE* file, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  for (;;) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, file);
    // Compares with the room left, which the min holds at zero or above. With a limit of 10000,
    // the first full chunk leaves 1808 bytes.
    if (count > limit - std::min<std::uint64_t>(limit, bytes.size()))
      return std::unexpected(
          ZevodonError::image(fmt::format("The data is longer than the decoder's {}-byte memory limit", limit)));
    bytes.insert(bytes.end(), chunk, chunk + count);
    // A short count means end of data or a read error; ferror below tells them apart.
    if (count < sizeof chunk) break;
  }
  if (std::ferror(file)) {
    const std::error_code error(errno, std::system_category());
    return std::unexpected(ZevodonError::image("Cannot read the image data: " + error.message()));
  }
  return bytes;
}

}  // namespace tessel::core::raster_codec
