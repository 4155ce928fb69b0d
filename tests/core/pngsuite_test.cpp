// The PngSuite conformance images, read in place: every valid image decodes to its listed size and
// every corrupt one is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "input/raster_input.h"
#include "pixels/image_processor.h"

namespace tessel::core {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(TESSEL_TESTDATA_DIR) / "pngsuite";

struct Listed {
  std::string file;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none for images that must fail
};

// A missing file gives no rows rather than an error, because the first getline already fails.
// SetUp and the row count in the first test catch that case.
std::vector<Listed> manifest() {
  std::ifstream in(kSuite / "manifest.tsv");
  std::vector<Listed> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, width, height, expect;
    std::getline(fields, file, '\t');
    std::getline(fields, width, '\t');
    std::getline(fields, height, '\t');
    std::getline(fields, expect, '\t');
    // Width and height are parsed only for rows marked decode, since std::stoul throws on text
    // that holds no number. With other text in the fourth column, the image must fail.
    if (expect == "decode")
      rows.push_back({file, std::pair{static_cast<std::uint32_t>(std::stoul(width)),
                                      static_cast<std::uint32_t>(std::stoul(height))}});
    else
      rows.push_back({file, std::nullopt});
  }
  return rows;
}

// Lowers the minimum side to 1 so that small images are judged by their data and not refused for
// their size. The other settings keep their defaults.
std::expected<Image, ZevodonError> load_any_size(const std::string& file) {
  ImageProcessor settings;
  settings.min_size = 1;
  return load_image(kSuite / file, settings);
}

class PngSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so missing data is reported once with
    // its path.
    ASSERT_TRUE(std::filesystem::exists(kSuite / "manifest.tsv")) << "no PngSuite data at " << kSuite;
  }
};

TEST_F(PngSuite, DecodesEveryValidImageToItsSizeAndRefusesEveryCorruptOne) {
  const auto rows = manifest();
  // The loop below would pass on an empty list, so the totals are fixed first: of 175 rows, 14
  // must fail and 161 must decode.
  ASSERT_EQ(rows.size(), 175u);
  ASSERT_EQ(std::ranges::count_if(rows, [](const Listed& row) { return !row.size; }), 14);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto image = load_any_size(row.file);
    if (!row.size) {
      // Fatal, because error() may be read only when no image is held.
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().kind(), ErrorKind::InvalidInput);
      continue;
    }
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->width(), row.size->first);
    EXPECT_EQ(image->height(), row.size->second);
    // With the usual minimum side, the small ones are refused with their own size.
    const auto checked = load_image(kSuite / row.file, ImageProcessor{});
    // The shorter side decides. An 8 by 32 image has a minimum of 8, below 16, so the error must
    // carry {16, 8, 32}; a 16 by 16 image loads.
    if (std::min(row.size->first, row.size->second) < 16)
      EXPECT_EQ(checked.error(), ZevodonError::image_too_small({16, row.size->first, row.size->second}));
    else
      EXPECT_TRUE(checked);
  }
}

// Interlacing changes only the order of the data: each interlaced image equals its plain twin.
TEST_F(PngSuite, InterlacedImagesEqualTheirPlainTwins) {
  int pairs = 0;
  for (const auto& row : manifest()) {
    if (!row.size || !row.file.starts_with("basi")) continue;
    SCOPED_TRACE(row.file);
    const auto interlaced = load_any_size(row.file);
    // Dropping the first four letters of basi0g01.png leaves 0g01.png, which gives the twin
    // basn0g01.png.
    const auto plain = load_any_size("basn" + row.file.substr(4));
    ASSERT_TRUE(interlaced && plain);
    EXPECT_EQ(*interlaced, *plain);
    ++pairs;
  }
  // Without this count the test would pass if no file name matched the prefix.
  EXPECT_EQ(pairs, 15);
}

TEST_F(PngSuite, KeepsTheStoredLayout) {
  struct Case {
    std::string_view file;
    PixelLayout layout;
  };
  // Grey of 1 bit and of 8 bits both arrive as Grey8, and palette images arrive as Rgb8, so the
  // layout describes the samples after unpacking.
  const Case cases[] = {
      {"basn0g01.png", PixelLayout::Grey8},
      {"basn0g08.png", PixelLayout::Grey8},
      {"basn0g16.png", PixelLayout::Grey16},
      {"basn2c08.png", PixelLayout::Rgb8},
      {"basn2c16.png", PixelLayout::Rgb16},
      {"basn3p08.png", PixelLayout::Rgb8},
      {"basn4a08.png", PixelLayout::GreyAlpha8},
      {"basn4a16.png", PixelLayout::GreyAlpha16},
      {"basn6a08.png", PixelLayout::Rgba8},
      {"basn6a16.png", PixelLayout::Rgba16},
      // A tRNS chunk becomes an alpha channel at the image's own depth.
      {"tbbn0g04.png", PixelLayout::GreyAlpha8},
      {"tbwn0g16.png", PixelLayout::GreyAlpha16},
      {"tbrn2c08.png", PixelLayout::Rgba8},
      {"tbbn2c16.png", PixelLayout::Rgba16},
      {"tbbn3p08.png", PixelLayout::Rgba8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = load_any_size(std::string(c.file));
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->layout(), c.layout);
  }
}

// Grey below 8 bits is scaled to the full 8-bit range, not left as small numbers.
TEST_F(PngSuite, ScalesLowBitDepthGrey) {
  struct Case {
    std::string_view file;
    std::vector<std::uint8_t> levels;
  };
  // Two bits hold the codes 0 to 3, and 255 / 3 = 85 is the step between levels: 0, 85, 170, 255.
  const Case cases[] = {{"basn0g01.png", {0, 255}}, {"basn0g02.png", {0, 85, 170, 255}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = load_any_size(std::string(c.file));
    ASSERT_TRUE(image);
    std::vector<std::uint8_t> seen(image->samples<std::uint8_t>().begin(), image->samples<std::uint8_t>().end());
    // std::unique drops only neighbouring duplicates, so the samples must be sorted first.
    std::ranges::sort(seen);
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, c.levels);
  }
}

}  // namespace
}  // namespace tessel::core
