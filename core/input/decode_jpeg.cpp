// JPEG through the TurboJPEG API: grey files stay grey, every other colour space becomes RGB; CMYK
// and YCCK files come out as CMYK and are converted here, as the library offers no conversion.
#include <turbojpeg.h>

#include <algorithm>
#include <optional>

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

// What the markers before the first scan say that TurboJPEG does not tell.
struct Markers {
  // An Adobe segment: its CMYK is stored inverted, as the applications that write it store it.
  bool adobe = false;
  // A progressive file is decoded from a buffer of every coefficient of the image.
  bool progressive = false;
  struct Component {
    std::uint32_t horizontal = 1;
    std::uint32_t vertical = 1;
  };
  std::vector<Component> components;
};

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive(std::uint8_t marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Walks the segments from the start of image to the first scan. Malformed data ends the walk; the
// decoder then reports it.
Markers read_markers(std::span<const std::uint8_t> bytes) {
  Markers markers;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    while (at + 1 < bytes.size() && bytes[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 4 > bytes.size()) break;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const auto data = bytes.subspan(at + 4, length - 2);
    if (marker == 0xEE && data.size() >= 12 && std::equal(data.begin(), data.begin() + 5, "Adobe")) {
      markers.adobe = true;
    } else if (is_frame_marker(marker) && data.size() >= 6) {
      markers.progressive = is_progressive(marker);
      const std::size_t count = data[5];
      markers.components.clear();
      for (std::size_t i = 0; i < count && 6 + 3 * i + 2 < data.size(); ++i) {
        const std::uint8_t sampling = data[6 + 3 * i + 1];
        markers.components.push_back(
            {std::max<std::uint32_t>(sampling >> 4, 1), std::max<std::uint32_t>(sampling & 15, 1)});
      }
    }
    at += 2 + length;
  }
  return markers;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// The bytes of the whole-image coefficient buffer that decoding a progressive file allocates: each
// component's 8 × 8 blocks of 16-bit coefficients, rounded up to whole sampling units.
std::uint64_t coefficient_bytes(const Markers& markers, Dimensions size) {
  if (!markers.progressive || markers.components.empty()) return 0;
  std::uint32_t max_horizontal = 1, max_vertical = 1;
  for (const auto& component : markers.components) {
    max_horizontal = std::max(max_horizontal, component.horizontal);
    max_vertical = std::max(max_vertical, component.vertical);
  }
  constexpr std::uint64_t kBlock = 8;
  constexpr std::uint64_t kBlockBytes = 64 * 2;
  std::uint64_t total = 0;
  for (const auto& component : markers.components) {
    const std::uint64_t columns =
        (std::uint64_t{size.width} * component.horizontal + max_horizontal * kBlock - 1) / (max_horizontal * kBlock);
    const std::uint64_t rows =
        (std::uint64_t{size.height} * component.vertical + max_vertical * kBlock - 1) / (max_vertical * kBlock);
    total += round_up(columns, component.horizontal) * round_up(rows, component.vertical) * kBlockBytes;
  }
  return total;
}

// Ink amounts to light, as the common decoders do it: each colour is what its ink and the black ink
// leave of full intensity, (255 - ink) × (255 - black) / 255, rounded as they round it. Stored
// values under an Adobe segment are inverted: they are already 255 - ink.
void cmyk_to_rgb(std::span<const std::uint8_t> cmyk, std::span<std::uint8_t> rgb, bool inverted) {
  const auto scaled = [](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t product = a * b + 128;
    return ((product >> 8) + product) >> 8;
  };
  for (std::size_t pixel = 0; pixel * 4 < cmyk.size(); ++pixel) {
    const std::uint8_t* in = &cmyk[pixel * 4];
    const auto ink = [&](int channel) { return inverted ? 255u - in[channel] : std::uint32_t{in[channel]}; };
    const std::uint32_t light = 255 - ink(3);
    for (int channel = 0; channel < 3; ++channel)
      rgb[pixel * 3 + channel] = static_cast<std::uint8_t>(light - scaled(ink(channel), light));
  }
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
  const bool ink = header->colourspace == TJCS_CMYK || header->colourspace == TJCS_YCCK;
  const PixelLayout layout = grey ? PixelLayout::Grey8 : PixelLayout::Rgb8;
  const Dimensions size = header->size;
  const Markers markers = read_markers(*bytes);
  const std::uint64_t bytes_per_pixel = channel_count(layout) + (ink ? 4 : 0);
  if (auto fits = check_decode(limits, size, bytes_per_pixel, bytes->size() + coefficient_bytes(markers, size)); !fits)
    return std::unexpected(fits.error());

  Image image(size.width, size.height, layout);
  std::vector<std::uint8_t> cmyk(ink ? std::size_t{size.width} * size.height * 4 : 0);
  std::uint8_t* destination = ink ? cmyk.data() : image.samples<std::uint8_t>().data();
  const int format = grey ? TJPF_GRAY : ink ? TJPF_CMYK : TJPF_RGB;
  // A warning (such as data ending early) fails the decode: the pixels would not be the file's.
  if (tjDecompress2(handle->get(), bytes->data(), bytes->size(), destination, static_cast<int>(size.width), 0,
                    static_cast<int>(size.height), format, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return std::unexpected(failure(handle->get()));
  if (ink) cmyk_to_rgb(cmyk, image.samples<std::uint8_t>(), markers.adobe);
  return image;
}

}  // namespace tessel::core::raster_codec
