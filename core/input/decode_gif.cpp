// GIF through giflib: the first frame, placed on the logical screen as 8-bit RGBA. Pixels the frame
// does not cover stay transparent.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "input/raster_codec.h"

namespace tessel::core::raster_codec {
namespace {

// A frame may overhang its logical screen, but the rows read to draw it may hold at most this many
// times the screen's pixels: the compressed data has to be decoded even where nothing is drawn.
constexpr std::uint64_t kMaxOverhang = 4;

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

int read_stream(GifFileType* gif, GifByteType* destination, int length) {
  return static_cast<int>(
      std::fread(destination, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(gif->UserData)));
}

ZevodonError failure(int code) {
  const char* text = GifErrorString(code);
  return ZevodonError::image(text ? text : "Unknown GIF error");
}

std::expected<Gif, ZevodonError> open_gif(std::FILE* file) {
  int error = 0;
  Gif gif(DGifOpen(file, read_stream, &error));
  if (!gif) return std::unexpected(failure(error));
  return gif;
}

// Reads records up to the first image descriptor; returns the transparent colour index that a
// graphic control extension before it names, or NO_TRANSPARENT_COLOR.
std::expected<int, ZevodonError> seek_first_frame(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(failure(gif->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) return transparent;
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(ZevodonError::image("The GIF holds no image"));
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(failure(gif->Error));
    GraphicsControlBlock control{};
    if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparent = control.TransparentColor;
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(failure(gif->Error));
  }
}

// The frame rows in the order an interlaced frame stores them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
  std::vector<std::uint32_t> rows;
  rows.reserve(height);
  if (!interlaced) {
    for (std::uint32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  constexpr std::array<std::uint32_t, 4> kStart{0, 4, 2, 1}, kStep{8, 8, 4, 2};
  for (std::size_t pass = 0; pass < kStart.size(); ++pass)
    for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

std::expected<Dimensions, ZevodonError> probe_gif(std::FILE* file) {
  auto gif = open_gif(file);
  if (!gif) return std::unexpected(gif.error());
  return Dimensions{static_cast<std::uint32_t>((*gif)->SWidth), static_cast<std::uint32_t>((*gif)->SHeight)};
}

std::expected<Image, ZevodonError> decode_gif(std::FILE* file, const DecodeLimits& limits) {
  auto opened = open_gif(file);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* gif = opened->get();
  const Dimensions size{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight)};
  const auto transparent = seek_first_frame(gif);
  if (!transparent) return std::unexpected(transparent.error());
  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(failure(gif->Error));

  const GifImageDesc& frame = gif->Image;
  const auto frame_width = static_cast<std::uint32_t>(frame.Width);
  const auto frame_height = static_cast<std::uint32_t>(frame.Height);
  if (auto fits = check_decode(limits, size, 4, std::uint64_t{frame_width} + std::uint64_t{frame_height} * 4); !fits)
    return std::unexpected(fits.error());
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours) return std::unexpected(ZevodonError::image("The GIF frame has no colour table"));

  // Rows of an interlaced frame arrive out of order, so all of them are read; other frames stop at
  // the screen's last row.
  const auto top = static_cast<std::uint32_t>(frame.Top);
  const std::uint32_t rows_on_screen = size.height > top ? size.height - top : 0;
  const std::uint32_t rows_read = frame.Interlace ? frame_height : std::min(frame_height, rows_on_screen);
  if (std::uint64_t{frame_width} * rows_read >
      kMaxOverhang * std::max<std::uint64_t>(std::uint64_t{size.width} * size.height, 1))
    return std::unexpected(
        ZevodonError::image(fmt::format("The GIF's first frame ({}x{}) is far larger than its {}x{} screen",
                                        frame_width, frame_height, size.width, size.height)));

  Image image(size.width, size.height, PixelLayout::Rgba8);
  if (frame_width == 0 || frame_height == 0) return image;
  const auto canvas = image.samples<std::uint8_t>();
  std::vector<GifPixelType> line(frame_width);
  const auto order = row_order(frame_height, frame.Interlace);
  for (const std::uint32_t row : std::span(order).first(rows_read)) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(frame_width)) == GIF_ERROR)
      return std::unexpected(failure(gif->Error));
    const std::uint64_t y = std::uint64_t{top} + row;
    if (y >= size.height) continue;
    for (std::uint32_t column = 0; column < frame_width; ++column) {
      const std::uint64_t x = std::uint64_t{static_cast<std::uint32_t>(frame.Left)} + column;
      const int index = line[column];
      // Indices past the colour table have no colour; they stay transparent like uncovered pixels.
      if (x >= size.width || index == *transparent || index >= colours->ColorCount) continue;
      const GifColorType& colour = colours->Colors[index];
      std::uint8_t* pixel = canvas.data() + (y * size.width + x) * 4;
      pixel[0] = colour.Red;
      pixel[1] = colour.Green;
      pixel[2] = colour.Blue;
      pixel[3] = 255;
    }
  }
  return image;
}

}  // namespace tessel::core::raster_codec
