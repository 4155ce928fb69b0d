/*
 * Encodes images into an ICO container, then walks the raw bytes as a reader would: header,
 * directory entries, and the PNG data each entry points to. Each payload is decoded again and
 * compared with its source image, and a running offset shows that the payloads follow one another
 * without gaps. Inputs that an icon cannot hold must be refused as a whole with IcoError.
 */
#include "encode/ico.h"

#include <gtest/gtest.h>
#include <spng.h>

#include "pixel_testing.h"
#include "support/png_decode.h"

namespace tessel::core {
namespace {

// Starts at the highest byte and shifts down to the lowest, so the bytes 00 01 read as 256. The
// caller keeps `length` at 4 or less and the range inside the span.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

struct Entry {
  int colour_type = -1;
  Image image;  // 8-bit RGBA
};

std::optional<Entry> decode_entry(std::span<const std::uint8_t> png) {
  auto decoded = test_support::decode_png(png);
  if (!decoded) return std::nullopt;
  auto image = Image::from_samples(decoded->width, decoded->height, PixelLayout::Rgba8, std::move(decoded->rgba));
  if (!image) return std::nullopt;
  return Entry{decoded->colour_type, std::move(*image)};
}

TEST(IcoEncode, StoresEveryImageAsTruecolourWithAlphaInOrder) {
  // An opaque flat colour and an opaque grey RGB image would take a palette or grey as icons of their
  // own; inside the container every entry stays truecolour with alpha, as its directory entry says.
  const std::vector<Image> images = {testing::solid(16, 16, {200, 30, 30, 255}),
                                     testing::pattern(32, 32, PixelLayout::Rgb8),
                                     testing::pattern(256, 256, PixelLayout::Rgba8)};
  auto file = ico::encode(images);
  ASSERT_TRUE(file) << file.error().display();
  const std::span<const std::uint8_t> bytes = *file;
  EXPECT_EQ(little_endian(bytes, 2, 2), 1u) << "resource type";
  ASSERT_EQ(little_endian(bytes, 4, 2), images.size());
  // The first payload follows the 6-byte header and one 16-byte directory entry per image: 6 + 16
  // × 3 = 54 here.
  std::size_t expected_offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t entry = 6 + 16 * i;
    // The directory holds the width in one byte, which cannot express 256; that size is written as
    // 0.
    EXPECT_EQ(bytes[entry], images[i].width() == 256 ? 0 : images[i].width());
    EXPECT_EQ(little_endian(bytes, entry + 6, 2), 32u) << "bits per pixel";
    const std::uint32_t length = little_endian(bytes, entry + 8, 4);
    const std::uint32_t offset = little_endian(bytes, entry + 12, 4);
    EXPECT_EQ(offset, expected_offset);
    // Has to stop the test before `subspan`, whose behaviour is undefined for a range outside the
    // file.
    ASSERT_LE(std::size_t{offset} + length, bytes.size());
    auto decoded = decode_entry(bytes.subspan(offset, length));
    ASSERT_TRUE(decoded) << "libspng refused the entry";
    EXPECT_EQ(decoded->colour_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(decoded->image, images[i].to_rgba8());
    expected_offset += length;
  }
  // After the last payload the running offset must equal the file size, which rules out stray
  // bytes at the end.
  EXPECT_EQ(expected_offset, bytes.size());
}

TEST(IcoEncode, RefusesImagesAnIconCannotHold) {
  struct Case {
    const char* what;
    std::vector<Image> images;
  };
  // The non-square image comes second, after a valid one, so the check has to cover more than the
  // first image.
  const Case cases[] = {
      {"no images", {}},
      {"not square", {testing::solid(16, 16, {0, 0, 0, 255}), testing::solid(16, 15, {0, 0, 0, 255})}},
      {"larger than 256", {testing::solid(257, 257, {0, 0, 0, 255})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = ico::encode(c.images);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::IcoError);
  }
}

}  // namespace
}  // namespace tessel::core
