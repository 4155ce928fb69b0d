/*
 * Packs square images into one ICO file. It checks every image, encodes each to PNG in parallel,
 * then writes the header, one directory entry per image and the PNG streams in the same order. The
 * directory precedes the data yet holds each stream's size and offset, so all streams must be
 * ready before the first byte is written. A failure returns an error and no partial file.
 */
#include "encode/ico.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "byte_order.h"
#include "encode/png.h"

namespace tessel::core::ico {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint32_t kMaxSide = 256;
// The header stores the image count in two bytes.
constexpr std::size_t kMaxImages = 0xFFFF;

}  // namespace

std::expected<std::vector<std::uint8_t>, ZevodonError> encode(std::span<const Image> images) {
  if (images.empty() || images.size() > kMaxImages) return std::unexpected(ZevodonError::ico("no images to store"));
  for (const Image& image : images) {
    if (image.width() != image.height() || image.width() == 0 || image.width() > kMaxSide)
      return std::unexpected(ZevodonError::ico(fmt::format(
          "an icon image must be square and 1 to 256 pixels a side, not {}x{}", image.width(), image.height())));
  }
  // Icon readers expect truecolour with alpha in the PNG entries, as the directory says. The entries
  // are encoded side by side on the work pool.
  std::vector<std::expected<std::vector<std::uint8_t>, ZevodonError>> encoded(images.size());
  tbb::parallel_for(std::size_t{0}, images.size(), [&](std::size_t index) {
    // Each task writes only its own slot of a vector sized beforehand, so no lock is needed.
    encoded[index] = png::encode(images[index].to_rgba8(), png::ColourForm::AsLaidOut);
  });
  std::vector<std::vector<std::uint8_t>> streams;
  for (auto& stream : encoded) {
    if (!stream) return std::unexpected(ZevodonError::ico(stream.error().message()));
    streams.push_back(std::move(*stream));
  }

  std::vector<std::uint8_t> out;
  byte_order::append_le(out, 0, 2);  // reserved
  byte_order::append_le(out, 1, 2);  // resource type: icon
  byte_order::append_le(out, static_cast<std::uint32_t>(images.size()), 2);
  // The first stream follows the whole directory: with two images it starts at 6 + 2 × 16 = 38.
  // The sum is kept in 64 bits so that it can pass the 32-bit limit and be caught below.
  std::uint64_t offset = kHeaderSize + kEntrySize * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t side = images[i].width();
    // Testing the end of the stream covers both its size and its offset, so neither cast below
    // loses bits.
    if (offset + streams[i].size() > UINT32_MAX) return std::unexpected(ZevodonError::ico("icon file too large"));
    out.push_back(static_cast<std::uint8_t>(side == kMaxSide ? 0 : side));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(side == kMaxSide ? 0 : side));
    out.push_back(0);                   // no palette
    out.push_back(0);                   // reserved
    byte_order::append_le(out, 1, 2);   // colour planes
    byte_order::append_le(out, 32, 2);  // bits per pixel
    byte_order::append_le(out, static_cast<std::uint32_t>(streams[i].size()), 4);
    byte_order::append_le(out, static_cast<std::uint32_t>(offset), 4);
    offset += streams[i].size();
  }
  for (const auto& stream : streams) out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace tessel::core::ico
