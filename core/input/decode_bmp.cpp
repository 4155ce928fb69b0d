// BMP through stb_image, compiled here for BMP alone: RGB, or RGBA when the file has an alpha mask.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "input/raster_codec.h"

namespace {

// What stb_image may still allocate for the decode running on this thread.
thread_local std::uint64_t stb_allowance = 0;

void* bounded_malloc(std::size_t size) {
  if (size > stb_allowance) return nullptr;
  stb_allowance -= size;
  return std::malloc(size);
}

// stb_image requires it, though decoding BMP never grows a buffer.
[[maybe_unused]] void* bounded_realloc(void* block, std::size_t size) {
  if (size > stb_allowance) return nullptr;
  stb_allowance -= size;
  return std::realloc(block, size);
}

}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STBI_MALLOC(size) bounded_malloc(size)
#define STBI_REALLOC(block, size) bounded_realloc(block, size)
#define STBI_FREE(block) std::free(block)
#include <stb/stb_image.h>

namespace tessel::core::raster_codec {
namespace {

// stb_image substitutes zeros when the data runs out; the stream notes it so that a file shorter
// than its header says is refused.
struct Source {
  std::FILE* file = nullptr;
  bool ran_out = false;
};

int read_source(void* user, char* data, int size) {
  auto& source = *static_cast<Source*>(user);
  const auto count = std::fread(data, 1, static_cast<std::size_t>(size), source.file);
  if (count == 0 && size > 0) source.ran_out = true;
  return static_cast<int>(count);
}

void skip_source(void* user, int count) { std::fseek(static_cast<Source*>(user)->file, count, SEEK_CUR); }

int at_end(void* user) { return std::feof(static_cast<Source*>(user)->file); }

constexpr stbi_io_callbacks kCallbacks{read_source, skip_source, at_end};

ZevodonError failure() {
  const char* reason = stbi_failure_reason();
  return ZevodonError::image(reason ? reason : "Unknown BMP error");
}

struct StbDeleter {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

struct Header {
  Dimensions size;
  int channels = 0;
};

std::expected<Header, ZevodonError> read_header(std::FILE* file) {
  Source source{file};
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_callbacks(&kCallbacks, &source, &width, &height, &channels)) return std::unexpected(failure());
  if (width < 0) return std::unexpected(ZevodonError::image("Invalid BMP width"));
  // A negative height marks rows stored top to bottom.
  return Header{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::llabs(height))}, channels};
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_bmp(std::FILE* file) {
  const auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  return header->size;
}

std::expected<Image, ZevodonError> decode_bmp(std::FILE* file, const DecodeLimits& limits) {
  const auto start = std::ftell(file);
  const auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  const Dimensions size = header->size;
  // stb_image decodes into a buffer of its own, which is then copied.
  const auto channels_in_file = static_cast<std::uint64_t>(header->channels);
  if (auto fits = check_decode(limits, size, 2 * channels_in_file, 0); !fits) return std::unexpected(fits.error());
  const std::uint64_t pixel_bytes = std::uint64_t{size.width} * size.height * channels_in_file;

  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0)
    return std::unexpected(ZevodonError::image("Cannot read the BMP data"));
  Source source{file};
  stb_allowance = limits.max_alloc - pixel_bytes;
  int width = 0, height = 0, channels = 0;
  const std::unique_ptr<stbi_uc, StbDeleter> pixels(
      stbi_load_from_callbacks(&kCallbacks, &source, &width, &height, &channels, 0));
  stb_allowance = 0;
  if (!pixels) return std::unexpected(failure());
  if (source.ran_out) return std::unexpected(ZevodonError::image("The BMP data ends before its last pixel"));
  if (static_cast<std::uint32_t>(width) != size.width || static_cast<std::uint32_t>(height) != size.height ||
      channels != header->channels || (channels != 3 && channels != 4))
    return std::unexpected(ZevodonError::image("The BMP header changed while it was read"));

  Image image(size.width, size.height, channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  auto samples = image.samples<std::uint8_t>();
  std::copy_n(pixels.get(), samples.size(), samples.begin());
  return image;
}

}  // namespace tessel::core::raster_codec
