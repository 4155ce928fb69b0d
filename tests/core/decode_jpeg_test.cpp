#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "input/raster_codec.h"
#include "input/raster_input.h"
#include "pixels/image_processor.h"
#include "raster_fixtures.h"
#include "support/reference_decoder.h"
#include "support/scratch_folder.h"

namespace tessel::core {
namespace {

using test_support::ScratchFolder;
using testing::Bytes;

// The offset of the Adobe segment's marker.
std::size_t adobe_segment(const Bytes& jpeg) {
  const std::string_view text(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  const std::size_t name = text.find("Adobe");
  EXPECT_NE(name, std::string_view::npos);
  return name - 4;
}

// The same file with the Adobe segment saying its components are CMYK rather than YCCK.
Bytes adobe_cmyk_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes jpeg = testing::ink_jpeg_bytes(width, height);
  jpeg[adobe_segment(jpeg) + 4 + 11] = 0;
  return jpeg;
}

// The same file without its Adobe segment: four plain, uninverted CMYK components.
Bytes plain_cmyk_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes jpeg = testing::ink_jpeg_bytes(width, height);
  const std::size_t at = adobe_segment(jpeg);
  const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
  jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
             jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
  return jpeg;
}

std::expected<Image, ZevodonError> load(const std::filesystem::path& path) {
  ImageProcessor settings;
  settings.min_size = 1;
  return load_image(path, settings);
}

// Ink files with an Adobe segment, which is to say nearly all of them, decode to RGB with the colours
// another decoder gives them.
TEST(JpegInput, InkFilesMatchAnotherDecodersColours) {
  const ScratchFolder scratch;
  const struct {
    std::string_view name;
    Bytes bytes;
  } cases[] = {
      {"ycck-adobe.jpg", testing::ink_jpeg_bytes(37, 23)},
      {"cmyk-adobe.jpg", adobe_cmyk_jpeg(37, 23)},
      {"ycck-progressive.jpg", testing::ink_jpeg_bytes(37, 23, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratch.write(std::string(c.name), c.bytes);
    const auto image = load(path);
    ASSERT_TRUE(image) << image.error().display();
    ASSERT_EQ(image->layout(), PixelLayout::Rgb8);
    const auto reference = test_support::decode_with_pillow(path);
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.image.width, image->width());
    ASSERT_EQ(reference.image.height, image->height());
    const auto rgb = image->samples<std::uint8_t>();
    int largest = 0;
    for (std::size_t pixel = 0; pixel < image->pixel_count(); ++pixel)
      for (std::size_t channel = 0; channel < 3; ++channel)
        largest =
            std::max(largest, std::abs(int{rgb[pixel * 3 + channel]} - int{reference.image.rgba[pixel * 4 + channel]}));
    EXPECT_LE(largest, 1);
  }
}

// Without an Adobe segment the stored values are the ink amounts themselves. (Pillow takes every
// CMYK file as inverted, so the library's own CMYK output is the reference here.)
TEST(JpegInput, InkWithoutAnAdobeSegmentIsNotInverted) {
  const ScratchFolder scratch;
  const Bytes jpeg = plain_cmyk_jpeg(37, 23);
  const auto image = load(scratch.write("cmyk-plain.jpg", jpeg));
  ASSERT_TRUE(image) << image.error().display();
  Bytes cmyk(37 * 23 * 4);
  tjhandle handle = tjInitDecompress();
  ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), cmyk.data(), 37, 0, 23, TJPF_CMYK, 0), 0);
  tjDestroy(handle);
  const auto rgb = image->samples<std::uint8_t>();
  for (std::size_t pixel = 0; pixel < image->pixel_count(); ++pixel) {
    const double black = 1.0 - cmyk[pixel * 4 + 3] / 255.0;
    for (std::size_t channel = 0; channel < 3; ++channel)
      ASSERT_NEAR(rgb[pixel * 3 + channel], 255.0 * (1.0 - cmyk[pixel * 4 + channel] / 255.0) * black, 1.0)
          << "pixel " << pixel << ", channel " << channel;
  }
}

// A progressive file is decoded from a buffer of all its coefficients, which counts toward the
// decoder's memory limit along with the pixels.
TEST(JpegInput, ProgressiveFilesCountTheirCoefficients) {
  const Image flat(640, 480, PixelLayout::Rgb8);
  const Bytes baseline = testing::jpeg_bytes(flat);
  const Bytes progressive = testing::jpeg_bytes(flat, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE);
  // Pixels and file: 640 × 480 × 3 plus the file. Coefficients: three components of 80 × 60 blocks
  // of 128 bytes each, 1,843,200 bytes.
  const std::uint64_t pixels = 640 * 480 * 3;
  const struct {
    std::string_view name;
    const Bytes& bytes;
    std::uint64_t max_alloc;
    bool decodes;
  } cases[] = {
      {"baseline within", baseline, pixels + baseline.size(), true},
      {"progressive without its coefficients", progressive, pixels + progressive.size() + 1'843'199, false},
      {"progressive with its coefficients", progressive, pixels + progressive.size() + 1'843'200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = raster_codec::open_memory(c.bytes);
    const auto image = raster_codec::decode_jpeg(stream.get(), {640, 480, c.max_alloc});
    EXPECT_EQ(image.has_value(), c.decodes) << (image ? "" : image.error().display());
  }
}

}  // namespace
}  // namespace tessel::core
