// JPEG through the TurboJPEG API: grey files stay grey, every other colour space becomes RGB.
#include <turbojpeg.h>

#include <algorithm>

#include "input/raster_codec.h"
#include "input/raster_input.h"

namespace tessel::core::raster_codec {
namespace {

// The probe reads this much first and grows by a factor of four until the header is complete, so
// that large metadata segments before the frame header are still read only as far as needed.
constexpr std::size_t kFirstHeaderRead = 64u << 10;

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

ZevodonError failure(tjhandle handle) { return ZevodonError::image(tjGetErrorStr2(handle)); }

std::expected<Handle, ZevodonError> open_decompressor() {
  Handle handle(tjInitDecompress());
  if (!handle) return std::unexpected(failure(nullptr));
  return handle;
}

struct Header {
  Dimensions size;
  int colourspace = 0;
};

std::expected<Header, ZevodonError> read_header(tjhandle handle, std::span<const std::uint8_t> bytes) {
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) != 0)
    return std::unexpected(failure(handle));
  // TurboJPEG reports a stream of tables alone, or one cut off before its frame header, as 0 × 0.
  if (width <= 0 || height <= 0) return std::unexpected(ZevodonError::image("The JPEG data has no frame header"));
  return Header{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, colourspace};
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_jpeg(std::FILE* file) {
  auto handle = open_decompressor();
  if (!handle) return std::unexpected(handle.error());
  std::vector<std::uint8_t> head;
  std::uint8_t chunk[8192];
  for (std::size_t want = kFirstHeaderRead;; want = std::min<std::size_t>(want * 4, kDecoderAllocationLimit)) {
    // Grown as the bytes arrive, so that a short file never costs more memory than its length.
    bool at_end = false;
    while (head.size() < want && !at_end) {
      const std::size_t count = std::fread(chunk, 1, std::min(sizeof chunk, want - head.size()), file);
      head.insert(head.end(), chunk, chunk + count);
      at_end = count == 0;
    }
    if (std::ferror(file)) return std::unexpected(ZevodonError::image("Cannot read the JPEG header"));
    auto header = read_header(handle->get(), head);
    if (header) return header->size;
    if (at_end || want == kDecoderAllocationLimit) return std::unexpected(header.error());
  }
}

std::expected<Image, ZevodonError> decode_jpeg(std::FILE* file, const DecodeLimits& limits) {
  auto bytes = read_rest(file, limits.max_alloc);
  if (!bytes) return std::unexpected(bytes.error());
  auto handle = open_decompressor();
  if (!handle) return std::unexpected(handle.error());
  const auto header = read_header(handle->get(), *bytes);
  if (!header) return std::unexpected(header.error());

  const bool grey = header->colourspace == TJCS_GRAY;
  const PixelLayout layout = grey ? PixelLayout::Grey8 : PixelLayout::Rgb8;
  const Dimensions size = header->size;
  if (auto fits = check_decode(limits, size, channel_count(layout), bytes->size()); !fits)
    return std::unexpected(fits.error());

  Image image(size.width, size.height, layout);
  // A warning (such as data ending early) fails the decode: the pixels would not be the file's.
  if (tjDecompress2(handle->get(), bytes->data(), bytes->size(), image.samples<std::uint8_t>().data(),
                    static_cast<int>(size.width), 0, static_cast<int>(size.height), grey ? TJPF_GRAY : TJPF_RGB,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return std::unexpected(failure(handle->get()));
  return image;
}

}  // namespace tessel::core::raster_codec
