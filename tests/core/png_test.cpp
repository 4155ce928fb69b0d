/*
 * Encodes generated images and the PngSuite files, then decodes the results with libspng and
 * compares pixels, header and chunks. expect_round_trip and expect_decodes_to carry these checks
 * for both colour forms. Other tests look at what the encoder chose (palette or direct colour, row
 * filter, compression level) by setting the file from png::encode against files that
 * encode_at_level makes with fixed settings. Generated images come from formulas or fixed seeds,
 * so each run sees the same pixels.
 */
#include "encode/png.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "pixel_testing.h"
#include "support/files.h"
#include "support/png_decode.h"

namespace tessel::core {
namespace {

struct Decoded {
  spng_ihdr header{};
  std::vector<std::uint8_t> pixels;  // the PNG's own format, 16-bit samples in host order
};

// Gives nothing as soon as one libspng step fails, so a refused file shows up as an empty result.
// The context reads from the caller's bytes, which have to stay alive during the call.
std::optional<Decoded> decode(std::span<const std::uint8_t> file) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  Decoded decoded;
  std::size_t size = 0;
  // The order counts: the buffer comes first, then the header, and the decoded size follows from
  // that header.
  if (spng_set_png_buffer(context.get(), file.data(), file.size()) != 0 ||
      spng_get_ihdr(context.get(), &decoded.header) != 0 ||
      spng_decoded_image_size(context.get(), SPNG_FMT_PNG, &size) != 0)
    return std::nullopt;
  decoded.pixels.resize(size);
  if (spng_decode_image(context.get(), decoded.pixels.data(), size, SPNG_FMT_PNG, 0) != 0) return std::nullopt;
  return decoded;
}

// For 8- and 16-bit layouts only. 16-bit samples are copied in host order, the same form in which
// decode() returns them, so the two can be compared byte by byte.
std::vector<std::uint8_t> sample_bytes(const Image& image) {
  if (bytes_per_sample(image.layout()) == 1) {
    const auto samples = image.samples<std::uint8_t>();
    return {samples.begin(), samples.end()};
  }
  const auto samples = image.samples<std::uint16_t>();
  std::vector<std::uint8_t> bytes(samples.size_bytes());
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<std::string> chunk_types(std::span<const std::uint8_t> file) {
  std::vector<std::string> types;
  // Skips the eight-byte PNG signature.
  std::size_t at = 8;
  // Length, type and checksum take four bytes each, so a chunk without data is 12 bytes long.
  while (at + 12 <= file.size()) {
    const std::size_t length =
        std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // An IHDR chunk holds 13 bytes of data, so the walk goes from 8 to 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  // Leftover bytes, or a length that runs past the end, leave the position off the file size. The
  // extra entry then makes a comparison with the expected chunk list fail.
  if (at != file.size()) types.emplace_back("trailing bytes");
  return types;
}

// Palette files and depths below 8 give nothing, which compares unequal to any layout.
std::optional<PixelLayout> layout_of(const spng_ihdr& header) {
  const bool wide = header.bit_depth == 16;
  if (header.bit_depth != 8 && !wide) return std::nullopt;
  switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return wide ? PixelLayout::Grey16 : PixelLayout::Grey8;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8;
    case SPNG_COLOR_TYPE_TRUECOLOR: return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
    default: return std::nullopt;
  }
}

// The image's pixels as libspng decodes them to RGBA, whatever form the file uses: 8-bit images as 8-bit
// RGBA, 16-bit ones as 16-bit RGBA in host order.
std::vector<std::uint8_t> rgba_bytes(const Image& image) {
  if (bytes_per_sample(image.layout()) == 1) return sample_bytes(image.to_rgba8());
  const std::uint32_t channels = channel_count(image.layout());
  const auto samples = image.samples<std::uint16_t>();
  std::vector<std::uint16_t> rgba;
  for (std::size_t at = 0; at < samples.size(); at += channels) {
    const bool grey = channels < 3;
    for (std::uint32_t c = 0; c < 3; ++c) rgba.push_back(samples[at + (grey ? 0 : c)]);
    // Alpha is the last channel where there is one; otherwise the pixel counts as opaque. A
    // grey+alpha pair (g, a) becomes g, g, g, a.
    rgba.push_back(has_alpha(image.layout()) ? samples[at + channels - 1] : 0xffff);
  }
  std::vector<std::uint8_t> bytes(rgba.size() * 2);
  std::memcpy(bytes.data(), rgba.data(), bytes.size());
  return bytes;
}

// Checks a file encoded from `image` in the given form: its chunks, its header, and pixels that
// decode to exactly the input's. As laid out, the file also keeps the image's own layout.
void expect_decodes_to(const Image& image, png::ColourForm form,
                       const std::expected<std::vector<std::uint8_t>, ZevodonError>& file) {
  // A failed ASSERT leaves only this helper. The calling test goes on, so a loop over several
  // images still checks the rest.
  ASSERT_TRUE(file) << file.error().display();
  auto decoded = decode(*file);
  ASSERT_TRUE(decoded) << "libspng refused the file";
  const auto types = chunk_types(*file);
  // A palette file needs PLTE before the image data, with tRNS between them only if some entry is
  // translucent. The check for at least four chunks also keeps the accesses below within the list.
  if (decoded->header.color_type == SPNG_COLOR_TYPE_INDEXED) {
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[1], "PLTE");
    EXPECT_TRUE(types.size() == 4 || (types.size() == 5 && types[2] == "tRNS")) << "chunks between PLTE and IDAT";
    EXPECT_EQ(std::vector(types.end() - 2, types.end()), (std::vector<std::string>{"IDAT", "IEND"}));
  } else {
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(decoded->header.width, image.width());
  EXPECT_EQ(decoded->header.height, image.height());
  EXPECT_EQ(decoded->header.interlace_method, 0);
  // Raw samples can be compared only here, since the smallest form may drop channels or replace
  // pixels with indices.
  if (form == png::ColourForm::AsLaidOut) {
    EXPECT_EQ(layout_of(decoded->header), image.layout());
    EXPECT_TRUE(decoded->pixels == sample_bytes(image)) << "decoded pixels differ from the input";
  }
  // RGBA is common ground for every form. 16-bit images are decoded at 16 bits, as eight would
  // hide errors in the low bytes.
  const auto as_rgba =
      test_support::decode_png(*file, bytes_per_sample(image.layout()) == 2 ? test_support::SampleDepth::Sixteen
                                                                            : test_support::SampleDepth::Eight);
  ASSERT_TRUE(as_rgba);
  EXPECT_TRUE(as_rgba->rgba == rgba_bytes(image)) << "decoded pixels differ from the input";
}

void expect_round_trip(const Image& image, png::ColourForm form) {
  expect_decodes_to(image, form, png::encode(image, form));
}

// Up to `colours` different colours in small blocks, each with its own alpha unless `opaque`.
Image few_colours(std::uint32_t width, std::uint32_t height, std::uint32_t colours, bool opaque) {
  Image image(width, height, PixelLayout::Rgba8);
  auto samples = image.samples<std::uint8_t>();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Blocks are 2 by 2 pixels. In an image 64 wide a row has 32 blocks, so the numbers run on
      // from one block row to the next. 64 by 64 pixels make 1024 blocks, enough to use all of 256
      // or 257 colours.
      const std::uint32_t colour = (x / 2 + y / 2 * 32) % colours;
      std::uint8_t* pixel = &samples[(std::size_t{y} * width + x) * 4];
      // Red alone tells the first 256 colours apart. Colour 256 wraps to the red and green of
      // colour 0 (0 and 5), but its blue is 128 instead of 0, so it still counts as a new colour.
      pixel[0] = static_cast<std::uint8_t>(colour);
      pixel[1] = static_cast<std::uint8_t>(colour * 11 + 5);
      pixel[2] = static_cast<std::uint8_t>(colour / 2);
      // Gives alphas of 0, 60, 120, 180 and 240, so no pixel is opaque in this case.
      pixel[3] = opaque ? 255 : static_cast<std::uint8_t>(colour % 5 * 60);
    }
  return image;
}

Image with_alpha(Image rgba8, std::uint8_t alpha) {
  auto samples = rgba8.samples<std::uint8_t>();
  // Starts at the first alpha sample and steps one pixel at a time.
  for (std::size_t i = 3; i < samples.size(); i += 4) samples[i] = alpha;
  return rgba8;
}

Image grey(Image rgba8) {
  auto samples = rgba8.samples<std::uint8_t>();
  // Red is spread to green and blue, while alpha stays as it was.
  for (std::size_t i = 0; i < samples.size(); i += 4) samples[i + 1] = samples[i + 2] = samples[i];
  return rgba8;
}

TEST(PngEncode, AsLaidOutTheColourTypeAndDepthFollowTheLayout) {
  struct Case {
    PixelLayout layout;
    int colour_type;
    int bit_depth;
  };
  // The numbers are PNG's colour types: 0 grey, 2 truecolour, 4 grey with alpha, 6 truecolour with
  // alpha.
  const Case cases[] = {
      {PixelLayout::Grey8, 0, 8},  {PixelLayout::GreyAlpha8, 4, 8}, {PixelLayout::Rgb8, 2, 8},
      {PixelLayout::Rgba8, 6, 8},  {PixelLayout::Grey16, 0, 16},    {PixelLayout::GreyAlpha16, 4, 16},
      {PixelLayout::Rgb16, 2, 16}, {PixelLayout::Rgba16, 6, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    const Image image = testing::pattern(53, 31, c.layout);
    // For RGBA also opaque grey pixels of few levels, which the smallest form would store as grey.
    const Image plain = c.layout == PixelLayout::Rgba8 ? grey(few_colours(53, 31, 9, true)) : image;
    for (const Image* content : {&image, &plain}) {
      auto file = png::encode(*content, png::ColourForm::AsLaidOut);
      ASSERT_TRUE(file);
      auto decoded = decode(*file);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->header.color_type, c.colour_type);
      EXPECT_EQ(decoded->header.bit_depth, c.bit_depth);
    }
  }
}

TEST(PngEncode, TheSmallestFormDropsWhatThePixelsDoNotUse) {
  struct Case {
    const char* what;
    Image image;
    int colour_type;
    bool transparency_chunk;
  };
  const Image varied = testing::pattern(53, 31, PixelLayout::Rgba8);
  // Sixteen grey and alpha pairs that repeat three pixels: (0, 0), (9, 128) and (200, 255).
  const std::vector<std::uint8_t> three_greys = {0, 0, 9, 128, 200, 255, 0, 0, 9, 128, 200, 255, 0, 0, 9, 128, 200, 255,
                                                 0, 0, 9, 128, 200, 255, 0, 0, 9, 128, 200, 255, 0, 0};
  // The rows at 256 and 257 colours sit on either side of what a one-byte index can address.
  // Opaque grey with few levels stays grey: its samples take one byte, as indices would, and need
  // no palette.
  const Case cases[] = {
      {"translucent, many colours", varied, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false},
      {"opaque, many colours", with_alpha(varied, 255), SPNG_COLOR_TYPE_TRUECOLOR, false},
      {"RGB layout, many colours", testing::pattern(53, 31, PixelLayout::Rgb8), SPNG_COLOR_TYPE_TRUECOLOR, false},
      {"grey, translucent", grey(varied), SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, false},
      {"grey, opaque", grey(with_alpha(varied, 255)), SPNG_COLOR_TYPE_GRAYSCALE, false},
      {"grey, opaque, few levels", grey(few_colours(64, 64, 12, true)), SPNG_COLOR_TYPE_GRAYSCALE, false},
      {"256 colours, translucent", few_colours(64, 64, 256, false), SPNG_COLOR_TYPE_INDEXED, true},
      {"256 colours, opaque", few_colours(64, 64, 256, true), SPNG_COLOR_TYPE_INDEXED, false},
      {"257 colours", few_colours(64, 64, 257, false), SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false},
      {"3 colours, grey+alpha layout", Image::from_samples(4, 4, PixelLayout::GreyAlpha8, three_greys).value(),
       SPNG_COLOR_TYPE_INDEXED, true},
      {"one pixel: a palette would cost more than it saves", testing::solid(1, 1, {1, 2, 3, 4}),
       SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false},
      {"16-bit keeps its layout", testing::pattern(9, 9, PixelLayout::Rgba16), SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes through encode_at_level to see the form rule by itself. png::encode may still give up a
    // palette when the direct file is shorter, as the soft glyph further down shows.
    auto file = png::encode_at_level(c.image, png::kFastLevel);
    ASSERT_TRUE(file);
    auto decoded = decode(*file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->header.color_type, c.colour_type);
    // Holds for palettes as well: indices take a full byte even with three colours.
    EXPECT_EQ(decoded->header.bit_depth, bytes_per_sample(c.image.layout()) * 8);
    EXPECT_EQ(std::ranges::count(chunk_types(*file), "tRNS"), c.transparency_chunk ? 1 : 0);
    expect_round_trip(c.image, png::ColourForm::Smallest);
  }
}

// A white glyph with soft edges on a transparent ground, in `shades` levels of alpha: all of its
// pixels are grey, so the direct form is grey+alpha.
Image soft_glyph(std::uint32_t side, std::uint32_t shades) {
  // `shades` must be at least 2, since the alpha step divides by shades - 1.
  Image image(side, side, PixelLayout::Rgba8);
  const double centre = side / 2.0;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const double distance = std::hypot(x + 0.5 - centre, y + 0.5 - centre) / centre;
      // The ring is strongest at 0.6 of the radius and fades to nothing 0.25 to either side, at
      // 0.35 and 0.85.
      const double ring = std::abs(distance - 0.6) * 4;
      const auto level = static_cast<std::uint32_t>(std::max(0.0, 1 - ring) * (shades - 1) + 0.5);
      // With 200 shades the levels run from 0 to 199, and 199 * 255 / 199 gives full opacity.
      const auto alpha = static_cast<std::uint8_t>(level * 255 / (shades - 1));
      // Invisible pixels are all zero rather than white, but they still form a single colour, so
      // the image has no more colours than shades.
      testing::set_pixel(image, x, y, alpha == 0 ? testing::Rgba{0, 0, 0, 0} : testing::Rgba{255, 255, 255, alpha});
    }
  return image;
}

TEST(PngEncode, KeepsAPaletteOnlyWhereItsFileIsShorter) {
  struct Case {
    const char* what;
    Image image;
    int colour_type;
  };
  // The glyph's palette costs four bytes for each of its 200 shades, more than grey+alpha rows
  // filtered along its smooth edges. Pixels drawn at random from 16 colours take four bits each as
  // indices, while no filter predicts their red, green and blue.
  Image dithered(64, 64, PixelLayout::Rgba8);
  // The generator is used without a standard distribution, because its raw numbers are fixed by
  // the C++ standard while a distribution's results may differ between libraries.
  std::mt19937 random(7);
  std::array<testing::Rgba, 16> colours{};
  for (auto& colour : colours)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random()), 255};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) testing::set_pixel(dithered, x, y, colours[random() % colours.size()]);
  const Case cases[] = {
      {"soft glyph", soft_glyph(48, 200), SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
      {"dithered colours", dithered, SPNG_COLOR_TYPE_INDEXED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = png::encode(c.image);
    // One index byte per pixel and one filter byte per row: 49 * 48 = 2352 for the glyph. The
    // palette trial thus gets the level that best_level assigns to its own amount of data.
    const std::size_t index_rows = (std::size_t{c.image.width()} + 1) * c.image.height();
    auto palette = png::encode_at_level(c.image, png::best_level(index_rows));
    ASSERT_TRUE(chosen && palette);
    // Without a palette on offer, the comparison below would say nothing about the choice.
    ASSERT_EQ(decode(*palette)->header.color_type, SPNG_COLOR_TYPE_INDEXED) << "the form rule offers a palette";
    EXPECT_EQ(decode(*chosen)->header.color_type, c.colour_type);
    EXPECT_LE(chosen->size(), palette->size());
    expect_decodes_to(c.image, png::ColourForm::Smallest, chosen);
  }
}

TEST(PngEncode, ThePaletteListsItsTranslucentEntriesFirst) {
  // Two opaque colours come first in the image, then two translucent ones; tRNS needs only those two.
  Image image = testing::solid(8, 8, {10, 20, 30, 255});
  for (std::uint32_t x = 0; x < 8; ++x) {
    testing::set_pixel(image, x, 1, {40, 50, 60, 255});
    testing::set_pixel(image, x, 2, {70, 80, 90, 0});
    testing::set_pixel(image, x, 3, {100, 110, 120, 77});
  }
  auto file = png::encode_at_level(image, png::kFastLevel);
  ASSERT_TRUE(file);
  // Read with libspng directly, since decode() returns only the header and the pixels.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(context.get(), file->data(), file->size());
  spng_plte palette{};
  spng_trns transparency{};
  ASSERT_EQ(spng_get_plte(context.get(), &palette), 0);
  ASSERT_EQ(spng_get_trns(context.get(), &transparency), 0);
  EXPECT_EQ(palette.n_entries, 4u);
  // A decoder takes palette entries beyond the end of tRNS as opaque. Listing the translucent ones
  // first lets the chunk stop after two bytes instead of covering all four entries.
  ASSERT_EQ(transparency.n_type3_entries, 2u);
  // Among themselves the translucent entries keep the order in which the image shows them: alpha 0
  // from row 2, then 77 from row 3.
  EXPECT_EQ(transparency.type3_alpha[0], 0);
  EXPECT_EQ(transparency.type3_alpha[1], 77);
  expect_round_trip(image, png::ColourForm::Smallest);
}

// The image data of a PNG file: its IDAT chunks joined and inflated, `expected_size` bytes.
std::vector<std::uint8_t> inflated_rows(std::span<const std::uint8_t> file, std::size_t expected_size) {
  // The IDAT chunks carry one zlib stream that may be split anywhere, so they have to be joined
  // before inflating.
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length =
        std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) stream.insert(stream.end(), &file[at + 8], &file[at + 8 + length]);
    at += 12 + length;
  }
  std::vector<std::uint8_t> rows(expected_size);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  // With a null pointer for the actual size, libdeflate accepts only a stream that fills the
  // output exactly. A wrong `expected_size` therefore gives an empty result, not short rows.
  if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), rows.data(), rows.size(), nullptr) !=
      LIBDEFLATE_SUCCESS)
    return {};
  return rows;
}

TEST(PngEncode, PaletteRowsAreStoredUnfiltered) {
  // Row y is all colour y: the Sub filter would look cheapest on every row after the first.
  Image image(16, 16, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      testing::set_pixel(image, x, y, {static_cast<std::uint8_t>(16 * y), 0, 0, 255});
  // MinSum is asked for on purpose: the rows must stay unfiltered even so.
  auto file = png::encode_at_level(image, png::kFastLevel, png::ColourForm::Smallest, png::RowFilter::MinSum);
  ASSERT_TRUE(file);
  // The colour type is at byte 25: 8 of signature, 4 of length, 4 of type, 8 of width and height,
  // 1 of depth.
  ASSERT_EQ((*file)[25], 3) << "colour type";
  // Each row is a filter byte and 16 indices, so row y starts at 17 * y.
  const std::vector<std::uint8_t> rows = inflated_rows(*file, 16 * (1 + 16));
  ASSERT_FALSE(rows.empty());
  for (std::size_t y = 0; y < 16; ++y) EXPECT_EQ(rows[y * 17], 0) << "row " << y;
  expect_round_trip(image, png::ColourForm::Smallest);
}

TEST(PngEncode, DecodesToExactlyTheInputPixels) {
  for (PixelLayout layout : {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8,
                             PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16, PixelLayout::Rgba16}) {
    // Besides an ordinary size, these are the edges: a single pixel, two long rows, and a column
    // one pixel wide.
    for (auto [width, height] : {std::pair{1u, 1u}, std::pair{53u, 31u}, std::pair{300u, 2u}, std::pair{1u, 90u}}) {
      // The extra parentheses keep the macro from splitting its argument at the commas in the
      // braces.
      SCOPED_TRACE((testing::Box{0, 0, width, height}));
      SCOPED_TRACE(static_cast<int>(layout));
      for (auto form : {png::ColourForm::Smallest, png::ColourForm::AsLaidOut}) {
        const Image image = testing::pattern(width, height, layout);
        expect_round_trip(image, form);
        // png::encode returns only the file it settled on, so each filter is also forced here to
        // have its pixels checked.
        for (auto filter : {png::RowFilter::MinSum, png::RowFilter::Entropy, png::RowFilter::None})
          expect_decodes_to(image, form, png::encode_at_level(image, png::kFastLevel, form, filter));
      }
    }
  }
}

TEST(PngEncode, RoundTripsThePngSuiteImages) {
  const std::filesystem::path folder = std::filesystem::path(TESSEL_TESTDATA_DIR) / "pngsuite";
  // Checked first because the directory iterator throws when the folder is missing.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "no PngSuite data at " << folder;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    const std::vector<std::uint8_t> bytes = test_support::read_bytes(entry.path());
    auto original = decode(bytes);
    if (!original) continue;  // the suite's deliberately broken files
    auto layout = layout_of(original->header);
    if (!layout) continue;  // palette and sub-byte depths have no layout of their own
    SCOPED_TRACE(entry.path().filename().string());
    Image::Samples samples;
    if (bytes_per_sample(*layout) == 1) {
      samples = original->pixels;
    } else {
      // 16-bit samples are handed over as numbers. The decoder already returned them in host
      // order, so copying the bytes is enough.
      std::vector<std::uint16_t> wide(original->pixels.size() / 2);
      std::memcpy(wide.data(), original->pixels.data(), original->pixels.size());
      samples = std::move(wide);
    }
    auto image = Image::from_samples(original->header.width, original->header.height, *layout, std::move(samples));
    ASSERT_TRUE(image);
    for (auto form : {png::ColourForm::Smallest, png::ColourForm::AsLaidOut}) expect_round_trip(*image, form);
    ++checked;
  }
  // Without this the test would pass even if every file had been skipped.
  EXPECT_GT(checked, 20) << "too few suite images had an 8- or 16-bit layout";
}

TEST(PngEncode, SixteenBitRgbaIsWrittenBigEndianAsTruecolourWithAlpha) {
  // The two bytes of each sample differ, so a swapped order shows in all four channels.
  auto image =
      Image::from_samples(1, 1, PixelLayout::Rgba16, std::vector<std::uint16_t>{0x1234, 0xabcd, 0x0001, 0xff00});
  ASSERT_TRUE(image);
  auto file = png::encode(*image);
  ASSERT_TRUE(file);
  // IHDR data follows the signature, the chunk length and the chunk type.
  EXPECT_EQ((*file)[24], 16) << "bit depth";
  EXPECT_EQ((*file)[25], 6) << "colour type";
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, file->data(), file->size());
  std::uint8_t raw[8] = {};
  // The raw format leaves the samples in the byte order of the file; SPNG_FMT_PNG would turn them
  // into host order and hide what is tested.
  ASSERT_EQ(spng_decode_image(context, raw, sizeof raw, SPNG_FMT_RAW, 0), 0);
  spng_ctx_free(context);
  EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 8),
            (std::vector<std::uint8_t>{0x12, 0x34, 0xab, 0xcd, 0x00, 0x01, 0xff, 0x00}));
}

TEST(PngEncode, RefusesWhatPngCannotHold) {
  struct Case {
    const char* what;
    Image image;
  };
  const Case cases[] = {
      {"float RGB", Image(4, 4, PixelLayout::RgbF32)},
      {"float RGBA", Image(4, 4, PixelLayout::RgbaF32)},
      {"no pixels", Image(0, 5, PixelLayout::Rgba8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = png::encode(c.image);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::ImageError);
    EXPECT_TRUE(file.error().display().starts_with("Image processing error: ")) << file.error().display();
  }
  EXPECT_EQ(png::encode(Image(4, 4, PixelLayout::RgbF32)).error().message(), "PNG has no 32-bit float sample format");
  // A level out of range must come back as an error value of the same kind as an unsuitable image.
  auto beyond = png::encode_at_level(testing::solid(2, 2, {1, 2, 3, 4}), 13);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind(), ErrorKind::ImageError);
}

// The bytes of a file's scanlines, from its header: every row and its filter type byte.
std::size_t scanline_bytes(std::span<const std::uint8_t> file) {
  const auto decoded = decode(file);
  if (!decoded) return 0;
  const spng_ihdr& header = decoded->header;
  const std::size_t channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                               : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                               : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                      : 1;
  return (std::size_t{header.width} * channels * header.bit_depth / 8 + 1) * header.height;
}

// RGBA rows of many colours, each the row above moved `shift` pixels to the left: filtering turns
// such rows into differences that no longer repeat, while the plain rows repeat at a row's distance.
Image shifted_rows(std::uint32_t side, std::uint32_t shift) {
  // The largest pixel index used below is (side - 1) * (shift + 1), which is less than the side *
  // (shift + 1) pixels made here. The modulo therefore never wraps, and no row repeats because the
  // noise ran out.
  std::vector<std::uint8_t> noise(std::size_t{side} * (shift + 1) * 4);
  std::uint32_t state = 12345;
  for (std::uint8_t& value : noise) {
    state = state * 1103515245u + 12345u;
    value = static_cast<std::uint8_t>(state >> 24);
  }
  Image image(side, side, PixelLayout::Rgba8);
  auto samples = image.samples<std::uint8_t>();
  // With a shift of 8, the first pixel of row 1 is noise pixel 8, the same as the ninth pixel of
  // row 0.
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      std::copy_n(&noise[(std::size_t{x} + std::size_t{y} * shift) % (noise.size() / 4) * 4], 4,
                  &samples[(std::size_t{y} * side + x) * 4]);
  return image;
}

TEST(PngEncode, IsNeverLongerThanTheTrialsItRuns) {
  struct Case {
    const char* what;
    Image image;
  };
  const Case cases[] = {
      {"ramps and noise, small", testing::pattern(50, 50, PixelLayout::Rgba8)},
      {"ramps and noise, medium", testing::pattern(200, 200, PixelLayout::Rgba8)},
      {"ramps and noise, large, opaque", testing::pattern(300, 300, PixelLayout::Rgb8)},
      {"rows shifted sideways", shifted_rows(96, 8)},
      {"soft glyph, grey+alpha", soft_glyph(300, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = png::encode(c.image);
    ASSERT_TRUE(chosen);
    expect_decodes_to(c.image, png::ColourForm::Smallest, chosen);
    // Starts at the largest value so that the first heuristic file sets it.
    std::size_t shortest_heuristic = std::numeric_limits<std::size_t>::max();
    png::RowFilter heuristic = png::RowFilter::MinSum;
    for (auto filter : {png::RowFilter::MinSum, png::RowFilter::Entropy, png::RowFilter::None}) {
      auto fast = png::encode_at_level(c.image, png::kFastLevel, png::ColourForm::Smallest, filter);
      ASSERT_TRUE(fast);
      EXPECT_LE(chosen->size(), fast->size()) << "fast level, filter " << static_cast<int>(filter);
      // Unfiltered rows are held against the result but do not compete for the strong trial. On
      // equal sizes MinSum stays, as it comes first and the comparison is strict.
      if (filter != png::RowFilter::None && fast->size() < shortest_heuristic) {
        shortest_heuristic = fast->size();
        heuristic = filter;
      }
    }
    // The strong trial repeats the better heuristic at the level that suits the chosen file's own
    // scanline size.
    auto strong =
        png::encode_at_level(c.image, png::best_level(scanline_bytes(*chosen)), png::ColourForm::Smallest, heuristic);
    ASSERT_TRUE(strong);
    EXPECT_LE(chosen->size(), strong->size());
  }
}

TEST(PngEncode, TheFastFileWinsATie) {
  // One pixel: every trial gives a stream of the same length.
  const Image pixel = testing::solid(1, 1, {1, 2, 3, 4});
  auto chosen = png::encode(pixel);
  auto fast = png::encode_at_level(pixel, png::kFastLevel);
  // Five bytes are the whole image data: one filter byte and the four samples of the pixel.
  auto strong = png::encode_at_level(pixel, png::best_level(5));
  ASSERT_TRUE(chosen && fast && strong);
  ASSERT_EQ(fast->size(), strong->size());
  // If both levels wrote the same bytes, the last check could not tell which file was returned.
  ASSERT_NE(*fast, *strong) << "the two levels must write different streams for the tie to show";
  EXPECT_EQ(*chosen, *fast);
}

TEST(PngEncode, PlainRowsWinWhereEachRowShiftsTheOneAbove) {
  struct Case {
    std::uint32_t side;
    int level;
  };
  // 40 × 40 RGBA is below the small-image bound, 200 × 200 within the medium one, 320 × 320 above it.
  for (const Case& c :
       {Case{40, png::kSmallImageLevel}, Case{200, png::kMediumImageLevel}, Case{320, png::kLargeImageLevel}}) {
    SCOPED_TRACE(c.side);
    const Image image = shifted_rows(c.side, 8);
    auto filtered = png::encode_at_level(image, c.level, png::ColourForm::Smallest, png::RowFilter::MinSum);
    auto plain = png::encode_at_level(image, c.level, png::ColourForm::Smallest, png::RowFilter::None);
    ASSERT_TRUE(filtered && plain);
    // Confirms that the side really falls into the size class it stands for. If the bounds move,
    // this fails first.
    EXPECT_EQ(png::best_level(scanline_bytes(*plain)), c.level);
    // Plain rows must win by more than a tenth, so that a small change in compression does not
    // turn the result.
    EXPECT_LT(plain->size(), filtered->size() * 9 / 10);
    auto chosen = png::encode(image);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->size(), plain->size());
    // Equal length alone does not prove which filter was used, so the filter byte at the start of
    // every row is read as well.
    const std::vector<std::uint8_t> rows = inflated_rows(*chosen, scanline_bytes(*chosen));
    ASSERT_FALSE(rows.empty());
    for (std::size_t y = 0; y < c.side; ++y) EXPECT_EQ(rows[y * (c.side * 4 + 1)], 0) << "row " << y;
    expect_decodes_to(image, png::ColourForm::Smallest, chosen);
  }
  // Both bounds belong to the smaller class: a size equal to the bound keeps its level, and one
  // byte more moves to the next.
  EXPECT_EQ(png::best_level(png::kSmallImageBytes), png::kSmallImageLevel);
  EXPECT_EQ(png::best_level(png::kSmallImageBytes + 1), png::kMediumImageLevel);
  EXPECT_EQ(png::best_level(png::kMediumImageBytes), png::kMediumImageLevel);
  EXPECT_EQ(png::best_level(png::kMediumImageBytes + 1), png::kLargeImageLevel);
}

TEST(PngEncode, FiltersRowsToHelpCompression) {
  // A smooth two-way gradient compresses far better filtered than raw.
  Image gradient(512, 512, PixelLayout::Rgb8);
  auto samples = gradient.samples<std::uint8_t>();
  for (std::size_t y = 0; y < 512; ++y)
    for (std::size_t x = 0; x < 512; ++x) {
      // Red and green run past 255 and wrap, which filters take in their stride because they work
      // modulo 256. Blue reaches 1022 / 4 = 255 and never wraps.
      samples[(y * 512 + x) * 3] = static_cast<std::uint8_t>(x * 7 / 16 + y / 3);
      samples[(y * 512 + x) * 3 + 1] = static_cast<std::uint8_t>(y * 5 / 8);
      samples[(y * 512 + x) * 3 + 2] = static_cast<std::uint8_t>((x + y) / 4);
    }
  auto file = png::encode(gradient);
  ASSERT_TRUE(file);
  // The samples take 786432 bytes, so the file has to stay below 19660, a fortieth of that.
  EXPECT_LT(file->size(), 512u * 512 * 3 / 40);
  expect_round_trip(gradient, png::ColourForm::Smallest);
}

}  // namespace
}  // namespace tessel::core
