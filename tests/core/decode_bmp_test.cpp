// The BMP reader against Pillow, an independent decoder, on files built byte by byte; by hand where
// Pillow 9.4 misreads RLE; and its refusals, each with its reason.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order.h"
#include "input/raster_codec.h"
#include "input/raster_input.h"
#include "pixel_testing.h"
#include "raster_fixtures.h"
#include "support/reference_decoder.h"

namespace tessel::core {
namespace {

using test_support::ScratchFolder;
using testing::BmpInfo;
using testing::Bytes;
using testing::put_le;
using Colour = std::array<std::uint8_t, 3>;
using Values = std::vector<std::uint32_t>;

// Values of the header's compression field. With a 40-byte info header, kBitFields puts three
// masks after the header and kAlphaBitFields four; the longer headers used here carry the masks
// inside.
constexpr std::uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
// Masks are listed red, green, blue, alpha. Pixels are little-endian, so red at 0xFF0000 is the
// third byte and the bytes lie in the file as blue, green, red, alpha.
constexpr std::array<std::uint32_t, 4> kBgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

// Distinct colours, so that the entries can be told apart in a picture, and none of them grey, so that
// Pillow never reads a palette as grey levels.
std::vector<Colour> palette_of(std::size_t count) {
  std::vector<Colour> colours;
  // Each multiplier is odd, so every channel runs through 256 different values before it repeats.
  // Entry 0 is (11, 50, 200) and entry 1 is (48, 141, 213), as red, green, blue. An entry depends
  // on its index alone, so a shorter palette is the beginning of a longer one.
  for (std::size_t i = 0; i < count; ++i)
    colours.push_back({static_cast<std::uint8_t>((i * 37 + 11) % 256), static_cast<std::uint8_t>((i * 91 + 50) % 256),
                       static_cast<std::uint8_t>((i * 13 + 200) % 256)});
  return colours;
}

// Every index below `count` somewhere in a width × height picture.
Values indices(std::uint32_t width, std::uint32_t height, std::uint32_t count) {
  Values values;
  // Values go row by row, the top row first. With 8 colours, pixel (2, 1) gets 6 + 5 + 2 = 13,
  // which wraps to 5. The count must not be 0, since it is the divisor.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) values.push_back((x * 3 + y * 5 + x * y) % count);
  return values;
}

// Varied values of `bits` bits, the highest bits included.
Values noise(std::size_t count, std::uint16_t bits) {
  Values values;
  // The seed is fixed, so equal arguments give equal values; a case and its reference file rely on
  // this to hold the same picture. It must not be 0, because the shifts and exclusive ors below
  // would then yield 0 for ever.
  std::uint32_t state = 2463534242u;
  for (std::size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Shifting a 32-bit 1 by 32 is undefined, so full-width values skip the mask. For 16 bits the
    // mask is 0xFFFF.
    values.push_back(bits == 32 ? state : state & ((1u << bits) - 1));
  }
  return values;
}

// Four little-endian bytes per mask, in the order given. The result goes in as a file's tables,
// the place where other files have their palette.
Bytes masks(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (const std::uint32_t value : values) put_le(out, value, 4);
  return out;
}

Bytes concatenated(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What load_image does: the probe's size becomes the decoder's limits.
std::expected<Image, ZevodonError> decode(const Bytes& bytes) {
  const auto probe_stream = raster_codec::open_memory(bytes);
  // A missing stream becomes an ordinary error, so a test reports it instead of passing null to
  // the probe.
  if (!probe_stream) return std::unexpected(ZevodonError::image("empty"));
  const auto size = raster_codec::probe_bmp(probe_stream.get());
  if (!size) return std::unexpected(size.error());
  // The decoder gets a fresh stream, so it starts at the first byte wherever the probe stopped
  // reading.
  const auto stream = raster_codec::open_memory(bytes);
  // The limits are exactly the probed size, so a probe that reported too small a picture would
  // turn into a refusal here.
  return raster_codec::decode_bmp(stream.get(), {size->width, size->height, kDecoderAllocationLimit});
}

// The first pixel where two 8-bit RGBA images of one size differ.
std::optional<std::size_t> first_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Works in whole pixels of four bytes and returns a pixel index, not a byte offset: a difference
  // in bytes 20 to 23 gives 5. The second image must be at least as long as the first, which
  // callers ensure by comparing sizes beforehand or by decoding to the same dimensions.
  for (std::size_t i = 0; i < a.size(); i += 4)
    if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(i)))
      return i / 4;
  return std::nullopt;
}

// `reference` as Pillow decodes it; pixels Pillow paints with `unpainted` are those our reader
// leaves transparent black.
void expect_as_pillow_decodes(const Image& image, const Bytes& reference, std::optional<Colour> unpainted = {}) {
  // Pillow reads from a file, so the folder has to outlive the decoding call.
  const ScratchFolder scratch;
  const auto pillow = test_support::decode_with_pillow(scratch.write("reference.bmp", reference));
  ASSERT_EQ(pillow.error, "");
  // Sizes are settled before any sample is compared, since first_difference reads both images by
  // the length of one.
  ASSERT_EQ(image.width(), pillow.image.width);
  ASSERT_EQ(image.height(), pillow.image.height);
  std::vector<std::uint8_t> want = pillow.image.rgba;
  // Clears colour and alpha of every pixel that has the given colour, whether painted or not. A
  // picture tested this way must therefore never paint with that colour itself.
  for (std::size_t i = 0; unpainted && i < want.size(); i += 4)
    if (std::equal(unpainted->begin(), unpainted->end(), want.begin() + static_cast<std::ptrdiff_t>(i)))
      std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(i), 4, 0);
  // Pillow's pixels arrive as RGBA, so an RGB image is widened first. That hides which layout the
  // decoder chose, and callers check the layout separately.
  const Image rgba = image.to_rgba8();
  const auto got = rgba.samples<std::uint8_t>();
  const auto differs = first_difference(got, want);
  if (!differs) return;
  // Back from a pixel index to a byte offset. In the message, pixel 30 of a picture 13 wide is (4,
  // 2).
  const std::size_t at = *differs * 4;
  ADD_FAILURE() << "pixel (" << *differs % image.width() << ", " << *differs / image.width() << ") is "
                << ::testing::PrintToString(std::vector<int>(got.begin() + at, got.begin() + at + 4))
                << ", Pillow gives "
                << ::testing::PrintToString(std::vector<int>(want.begin() + at, want.begin() + at + 4));
}

// One file, the layout our decoder must choose for it, and what Pillow is to be shown. An empty
// reference means that both decoders read the same bytes.
struct PillowCase {
  std::string_view name;
  Bytes bytes;
  Bytes reference;  // the same picture in a form Pillow reads, when it does not read `bytes`
  PixelLayout layout;
};

void expect_cases_as_pillow_decodes(const std::vector<PillowCase>& cases, std::optional<Colour> unpainted = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(c.bytes);
    // A failed assertion returns from this helper, so the cases after it do not run; the trace
    // names the case that stopped it.
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->layout(), c.layout);
    expect_as_pillow_decodes(*image, c.reference.empty() ? c.bytes : c.reference, unpainted);
  }
}

// A palette file of `bits` bits holding the picture indices(width, height, colours).
Bytes palette_file(BmpInfo info, std::uint32_t colours, bool top_down = false) {
  // Both sizes are taken while the height is still positive. The line after negates the header's
  // height only, as the mark of a top-down file, and the pixel helpers keep working with the
  // positive one.
  const auto width = static_cast<std::uint32_t>(info.width), height = static_cast<std::uint32_t>(info.height);
  if (top_down) info.height = -info.height;
  // A core header, 12 bytes long, is followed by palette entries of three bytes; after the other
  // headers an entry has a fourth, unused byte.
  const std::size_t entry_bytes = info.header_size == 12 ? 3 : 4;
  return testing::bmp_file(info, testing::bmp_palette(palette_of(colours), entry_bytes),
                           testing::bmp_rows(width, info.bits, indices(width, height, colours), top_down));
}

TEST(BmpDecoder, PalettePicturesMatchPillow) {
  // Thirteen pixels end inside a byte at 1, 2 and 4 bits, and off a four-byte boundary at 8 bits,
  // so every row has padding to skip. At 1 bit, 13 bits take 2 bytes of a 4-byte row.
  const BmpInfo base{.width = 13, .height = 5};
  // A colours_used of 0 stands for the full palette of the depth, 16 entries at 4 bits for
  // example. Other values state how many entries are listed.
  const auto with = [&base](std::uint32_t header_size, std::uint16_t bits, std::uint32_t colours_used) {
    BmpInfo info = base;
    info.header_size = header_size;
    info.bits = bits;
    info.colours_used = colours_used;
    return info;
  };
  // 3 colours listed, indices up to 7: Pillow's default palette would show grey there, so its
  // reference lists black for them.
  const Values past = indices(13, 5, 8);
  Bytes past_reference_palette = testing::bmp_palette(palette_of(3));
  // Entries 3 to 7 are written out as black, four zero bytes each, so that Pillow has a colour for
  // every index in the picture.
  for (int i = 3; i < 8; ++i) past_reference_palette.insert(past_reference_palette.end(), {0, 0, 0, 0});
  // Sixteen colours declared but room for four before the pixel data: the others are black.
  const Values cut = indices(13, 5, 16);
  Bytes cut_reference_palette = testing::bmp_palette(palette_of(4));
  // Growing the vector adds zero bytes: 4 entries take 16 bytes, and the 48 added make entries 4
  // to 15 black.
  cut_reference_palette.resize(16 * 4);
  // No pixel offset in the file header: the pixels follow the palette.
  Bytes no_offset = palette_file(with(40, 8, 11), 11);
  // Bytes 10 to 13 of the file header hold the offset of the pixel data.
  std::fill_n(no_offset.begin() + 10, 4, 0);
  // A core header has no field for the number of colours, so in the case with 6 of them the
  // palette's end follows from the pixel offset: 18 bytes after the header. In the 1-bit file
  // listing 4 colours, the pixels use only the first two, but their data starts after all four.
  const std::vector<PillowCase> cases = {
      {"1-bit", palette_file(with(40, 1, 0), 2), {}, PixelLayout::Rgb8},
      {"2-bit, as a 4-bit file", palette_file(with(40, 2, 0), 4), palette_file(with(40, 4, 4), 4), PixelLayout::Rgb8},
      {"4-bit", palette_file(with(40, 4, 0), 16), {}, PixelLayout::Rgb8},
      {"4-bit listing 5 colours", palette_file(with(40, 4, 5), 5), {}, PixelLayout::Rgb8},
      {"8-bit listing 11 colours", palette_file(with(40, 8, 11), 11), {}, PixelLayout::Rgb8},
      {"8-bit top-down", palette_file(with(40, 8, 0), 256, true), {}, PixelLayout::Rgb8},
      {"1-bit listing 4 colours",
       testing::bmp_file(with(40, 1, 4), testing::bmp_palette(palette_of(4)),
                         testing::bmp_rows(13, 1, indices(13, 5, 2))),
       {},
       PixelLayout::Rgb8},
      {"core header 1-bit", palette_file(with(12, 1, 0), 2), {}, PixelLayout::Rgb8},
      {"core header 4-bit", palette_file(with(12, 4, 0), 16), {}, PixelLayout::Rgb8},
      {"core header 8-bit", palette_file(with(12, 8, 0), 256), {}, PixelLayout::Rgb8},
      {"core header 8-bit, 6 colours before the pixels", palette_file(with(12, 8, 0), 6), {}, PixelLayout::Rgb8},
      {"OS/2 2.x header, 8-bit", palette_file(with(64, 8, 0), 256), {}, PixelLayout::Rgb8},
      {"short OS/2 2.x header, as an info header", palette_file(with(16, 4, 0), 16), palette_file(with(40, 4, 0), 16),
       PixelLayout::Rgb8},
      {"index past the palette is black",
       testing::bmp_file(with(40, 8, 3), testing::bmp_palette(palette_of(3)), testing::bmp_rows(13, 8, past)),
       testing::bmp_file(with(40, 8, 8), past_reference_palette, testing::bmp_rows(13, 8, past)), PixelLayout::Rgb8},
      {"palette cut by the pixel offset",
       testing::bmp_file(with(40, 4, 16), testing::bmp_palette(palette_of(4)), testing::bmp_rows(13, 4, cut)),
       testing::bmp_file(with(40, 4, 16), cut_reference_palette, testing::bmp_rows(13, 4, cut)), PixelLayout::Rgb8},
      {"pixel offset 0", no_offset, palette_file(with(40, 8, 11), 11), PixelLayout::Rgb8},
  };
  expect_cases_as_pillow_decodes(cases);
}

TEST(BmpDecoder, DirectColourPicturesMatchPillow) {
  constexpr std::uint32_t kWidth = 13, kHeight = 5;
  // Sets size and depth over whatever the caller gave. The sign of the height and the order of the
  // rows come from one flag, so the header can not contradict the pixels.
  const auto file = [](BmpInfo info, const Bytes& tables, std::uint16_t bits, bool top_down = false) {
    info.width = kWidth;
    info.height = static_cast<std::int32_t>(kHeight) * (top_down ? -1 : 1);
    info.bits = bits;
    return testing::bmp_file(info, tables, testing::bmp_rows(kWidth, bits, noise(kWidth * kHeight, bits), top_down));
  };
  // Five bits of red from bit 11, six of green from bit 5 and five of blue from bit 0; the zero
  // alpha mask makes the picture opaque.
  const BmpInfo v4_565{.header_size = 108, .compression = kBitFields, .masks = {0xF800, 0x7E0, 0x1F, 0}};
  const BmpInfo v4_bgra{.header_size = 108, .compression = kBitFields, .masks = kBgra};
  // Masks count only when the compression asks for them: the V5 header without bit fields carries
  // an alpha mask, yet must come out as RGB. Where a second file is given, it holds the same noise
  // under a header that Pillow reads, so the two differ in their headers alone.
  const std::vector<PillowCase> cases = {
      // The top bit of a 5-5-5 pixel is unused; noise sets it.
      {"16-bit 5-5-5", file({}, {}, 16), {}, PixelLayout::Rgb8},
      {"16-bit 5-6-5 masks after an info header",
       file({.compression = kBitFields}, masks({0xF800, 0x7E0, 0x1F}), 16),
       {},
       PixelLayout::Rgb8},
      {"16-bit 5-6-5 in a V4 header", file(v4_565, {}, 16), {}, PixelLayout::Rgb8},
      {"16-bit 5-6-5 in a V2 header, as a V4 header",
       file({.header_size = 52, .compression = kBitFields, .masks = {0xF800, 0x7E0, 0x1F, 0}}, {}, 16),
       file(v4_565, {}, 16), PixelLayout::Rgb8},
      {"24-bit", file({}, {}, 24), {}, PixelLayout::Rgb8},
      {"24-bit top-down", file({}, {}, 24, true), {}, PixelLayout::Rgb8},
      {"24-bit in an OS/2 2.x header", file({.header_size = 64}, {}, 24), {}, PixelLayout::Rgb8},
      {"24-bit in a core header", file({.header_size = 12}, {}, 24), {}, PixelLayout::Rgb8},
      // Without bit fields the fourth byte is unused, and noise fills it.
      {"32-bit", file({}, {}, 32), {}, PixelLayout::Rgb8},
      {"32-bit in a V5 header without bit fields",
       file({.header_size = 124, .masks = kBgra}, {}, 32),
       {},
       PixelLayout::Rgb8},
      {"32-bit masks after an info header have no alpha",
       file({.compression = kBitFields}, masks({0xFF0000, 0xFF00, 0xFF}), 32),
       {},
       PixelLayout::Rgb8},
      {"32-bit alpha masks after an info header, as a V4 header",
       file({.compression = kAlphaBitFields}, masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}), 32), file(v4_bgra, {}, 32),
       PixelLayout::Rgba8},
      {"32-bit V3 header with alpha, as a V4 header",
       file({.header_size = 56, .compression = kBitFields, .masks = kBgra}, {}, 32), file(v4_bgra, {}, 32),
       PixelLayout::Rgba8},
      {"32-bit V4 blue, green, red, alpha", file(v4_bgra, {}, 32), {}, PixelLayout::Rgba8},
      {"32-bit V4 top-down", file(v4_bgra, {}, 32, true), {}, PixelLayout::Rgba8},
      {"32-bit V5 red, green, blue, alpha",
       file({.header_size = 124, .compression = kBitFields, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}}, {}, 32),
       {},
       PixelLayout::Rgba8},
      {"32-bit V5 alpha in the lowest byte",
       file({.header_size = 124, .compression = kBitFields, .masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF}}, {}, 32),
       {},
       PixelLayout::Rgba8},
  };
  expect_cases_as_pillow_decodes(cases);
}

// Fields Pillow does not read are scaled as its 5- and 6-bit fields are: value × 255 / largest,
// rounded down.
TEST(BmpDecoder, ScalesFieldsOfAnyWidth) {
  // One pixel, the masks that split it into fields, and the 8-bit RGBA colour it must become.
  struct Case {
    std::string_view name;
    std::uint16_t bits;
    std::array<std::uint32_t, 4> masks;
    std::uint32_t pixel;
    testing::Rgba want;
  };
  // For 5 bits the largest value is 31, so 30 gives 30 × 255 / 31 = 246 and 1 gives 8. For 10
  // bits, 512 gives 512 × 255 / 1023 = 127 and 1 gives 0. The two alpha bits of 0x40000000 hold 1,
  // and 255 / 3 = 85. Four-bit fields are simply multiplied by 17.
  const Case cases[] = {
      {"4-4-4-4", 16, {0xF00, 0xF0, 0xF, 0xF000}, 0x7F31, {15 * 17, 3 * 17, 1 * 17, 7 * 17}},
      {"1-5-5-5 with one-bit alpha", 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 0x8000 | 30 << 10 | 1, {246, 0, 8, 255}},
      {"10-10-10-2",
       32,
       {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
       0x40000000u | 1023u << 20 | 512u << 10 | 1,
       {255, 127, 0, 85}},
      {"8-8-8 in 24 bits, blue highest", 24, {0xFF, 0xFF00, 0xFF0000, 0}, 0x123456, {0x56, 0x34, 0x12, 255}},
      {"a zero mask reads 0", 32, {0xFF0000, 0, 0xFF, 0}, 0xFFFFFF, {255, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = testing::bmp_file(
        {.header_size = 124, .width = 1, .height = 1, .bits = c.bits, .compression = kBitFields, .masks = c.masks}, {},
        testing::bmp_rows(1, c.bits, {c.pixel}));
    const auto image = decode(bytes);
    ASSERT_TRUE(image) << image.error().message();
    // A nonzero alpha mask alone decides the layout. Without one, the conversion below supplies
    // alpha 255, which the expected colours count on.
    EXPECT_EQ(image->layout(), c.masks[3] ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    EXPECT_EQ(testing::pixel_at(image->to_rgba8(), 0, 0), c.want);
  }
}

Bytes rle_file(std::uint32_t width, std::uint32_t height, std::uint32_t compression, const Bytes& codes) {
  // The palette lists 16 entries even at 8 bits, so codes should stay within indices 0 to 15. The
  // height is positive because RLE rows are stored bottom-up.
  const BmpInfo info{.width = static_cast<std::int32_t>(width),
                     .height = static_cast<std::int32_t>(height),
                     .bits = static_cast<std::uint16_t>(compression == kRle8 ? 8 : 4),
                     .compression = compression,
                     .colours_used = 16};
  return testing::bmp_file(info, testing::bmp_palette(palette_of(16)), codes);
}

// Pillow paints pixels that no code reaches with palette entry 0, which none of these codes use; our
// reader leaves them transparent, and the file comes out RGBA.
TEST(BmpDecoder, RlePicturesMatchPillow) {
  // Codes start with the bottom row. In the first file, 3, 1 paints index 1 three times; 0, 3 then
  // takes 2, 3, 4 as they stand, with one padding byte to make the run even. In the first RLE4
  // file, 5, 0x12 paints 1 2 1 2 1, and 2, 0x34 completes the row of seven with 3 4.
  const std::vector<PillowCase> cases = {
      {"RLE8 encoded and absolute runs paint every pixel",
       rle_file(6, 3, kRle8,
                {3, 1,  0, 3,  2, 3, 4, 0,  0, 0,  // a run, an odd absolute run and its padding, end of line
                 0, 6,  5, 6,  7, 8, 9, 10, 0, 0,  // an even absolute run
                 2, 11, 4, 12, 0, 0, 0, 1}),
       {},
       PixelLayout::Rgb8},
      {"RLE8 ends of line leave the rest of their row",
       rle_file(5, 3, kRle8, {2, 3, 0, 0, 0, 3, 4, 5, 6, 0, 0, 0, 5, 7, 0, 0, 0, 1}),
       {},
       PixelLayout::Rgba8},
      {"RLE8 runs stop at the end of their row",
       rle_file(4, 2, kRle8, {7, 2, 0, 0, 2, 3, 9, 4, 0, 0, 0, 1}),
       {},
       PixelLayout::Rgb8},
      {"RLE4 runs alternate the two nibbles",
       rle_file(7, 2, kRle4, {5, 0x12, 2, 0x34, 0, 0, 0, 4, 0x56, 0x78, 3, 0x9A, 0, 0, 0, 1}),
       {},
       PixelLayout::Rgb8},
      {"RLE4 ends of line leave the rest of their row",
       rle_file(6, 2, kRle4, {3, 0x5B, 0, 0, 0, 4, 0x12, 0x34, 1, 0xF0, 0, 0, 0, 1}),
       {},
       PixelLayout::Rgba8},
  };
  // The colour of entry 0, which is the same in a palette of any length.
  expect_cases_as_pillow_decodes(cases, palette_of(1)[0]);
}

// Pillow 9.4 misreads these: a delta takes two bytes more than it has, an absolute RLE4 run of odd
// length loses its last pixel, an absolute run past the end of its row goes on in the next row, and
// codes that leave the top rows unpainted make it refuse the file. So the pictures are written out:
// top row first, a palette index per pixel, '.' where no code paints.
TEST(BmpDecoder, RleCodesPaintWhereTheyLead) {
  // The picture's size comes from the rows: all of them must be as long as the first, and each
  // character is one hexadecimal palette index.
  struct Case {
    std::string_view name;
    std::uint32_t compression;
    Bytes codes;
    std::vector<std::string_view> rows;
  };
  // In the first case, one pixel leaves the column at 1; the delta 1, 1 leads to column 2 of the
  // row above, where index 2 is painted, and the end of line returns to column 0 for 3 3. In the
  // odd RLE4 runs, five pixels fill three bytes and need one of padding, while three pixels fill
  // two bytes and need none.
  const Case cases[] = {
      {"a delta moves right and up, keeping the column",
       kRle8,
       {1, 1, 0, 2, 1, 1, 1, 2, 0, 0, 2, 3, 0, 0, 0, 1},
       {"33..", "..2.", "1..."}},
      {"a delta past the top row ends the picture", kRle8, {2, 1, 0, 2, 0, 5, 3, 2, 0, 1}, {"...", "11."}},
      {"a delta past the end of the row drops the row's later runs",
       kRle8,
       {1, 1, 0, 2, 9, 0, 2, 2, 0, 0, 1, 3, 0, 0, 0, 1},
       {"3...", "1..."}},
      {"an end of bitmap leaves the rows above", kRle8, {3, 4, 0, 1}, {"...", "...", "444"}},
      {"an end of line at the start of a row passes over that row",
       kRle8,
       {2, 1, 0, 0, 0, 0, 2, 2, 0, 0, 0, 1},
       {"22", "..", "11"}},
      {"an absolute run past the end of the row is cut, and the codes after it are read",
       kRle8,
       {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 0, 0, 0, 1},
       {"6..", "123"}},
      {"RLE4 absolute runs of odd length",
       kRle4,
       {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x60, 0, 0, 0, 3, 0x78, 0x90, 0, 0, 0, 1},
       {"789...", "123456"}},
      {"RLE4 deltas", kRle4, {2, 0x12, 0, 2, 1, 1, 1, 0x30, 0, 1}, {"...3", "12.."}},
      {"the codes may end at the last pixel without an end code", kRle8, {2, 5, 0, 0, 2, 6}, {"66", "55"}},
  };
  const auto palette = palette_of(16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<std::uint32_t>(c.rows[0].size()), height = static_cast<std::uint32_t>(c.rows.size());
    // Starts out as the unpainted picture: the loop skips each '.', so those pixels keep what a
    // new image holds.
    Image want(width, height, PixelLayout::Rgba8);
    bool unpainted = false;
    // Goes from the top row down, as the rows are written above, while the codes run from the
    // bottom row up.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const char index = c.rows[y][x];
        unpainted = unpainted || index == '.';
        if (index == '.') continue;
        // Base 16 lets one character name each of the palette's 16 entries, so 'a' would be entry
        // 10.
        const Colour& colour = palette[static_cast<std::size_t>(std::stoi(std::string(1, index), nullptr, 16))];
        testing::set_pixel(want, x, y, {colour[0], colour[1], colour[2], 255});
      }
    const auto image = decode(rle_file(width, height, c.compression, c.codes));
    ASSERT_TRUE(image) << image.error().message();
    // One unpainted pixel is enough to make the file RGBA; a fully painted one has to stay RGB.
    EXPECT_EQ(image->layout(), unpainted ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    EXPECT_EQ(image->to_rgba8(), want);
  }
}

// A refusal names what is wrong; the probe, where it refuses, gives the same reason.
TEST(BmpDecoder, RefusesWithItsReason) {
  const BmpInfo small{.width = 4, .height = 2};
  // Fills in a width or height left at 0, so most cases name only the field they break. The cases
  // about a size of 0 can not use it and spell out their header.
  const auto header = [&small](BmpInfo changes) {
    changes.width = changes.width ? changes.width : small.width;
    changes.height = changes.height ? changes.height : small.height;
    return changes;
  };
  // Four pixels of 24 bits make 12 bytes, so these rows need no padding. Where a header is
  // refused, they only fill the place of the pixel data.
  const Bytes rows24 = testing::bmp_rows(4, 24, Values(8, 0x123456));
  const Bytes valid = testing::bmp_file(small, {}, rows24);
  // Changes the two signature bytes and keeps the rest, so the reason can only come from the
  // signature.
  const auto signed_as = [&valid](std::uint8_t first, std::uint8_t second) {
    Bytes bytes = valid;
    bytes[0] = first;
    bytes[1] = second;
    return bytes;
  };
  // Moves the pixel offset at byte 10 without moving the data, to point into the header or beyond
  // the end.
  const auto with_offset = [&valid](std::uint32_t offset) {
    Bytes bytes = valid;
    byte_order::store_le(bytes, 10, offset, 4);
    return bytes;
  };
  // Keeps the first bytes only; the length must not exceed the file's.
  const auto cut = [](const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  };
  // The full palette takes 1024 bytes after 54 of headers, so the cut at 14 + 40 + 100 leaves 25
  // of its 256 entries.
  const Bytes palette8 = testing::bmp_file({.width = 4, .height = 2, .bits = 8}, testing::bmp_palette(palette_of(256)),
                                           testing::bmp_rows(4, 8, Values(8, 1)));
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view reason;
  };
  // The same number can mean different things: compression 3 is bit fields in most headers, but
  // Huffman 1D in the 64-byte OS/2 one. Mask 0x505 has bits 0, 2, 8 and 10, which are not
  // adjacent; 0x1F000 is one run but reaches bit 16, one past a 16-bit pixel. The first short RLE
  // file paints one of the two pixels in its last row and then stops.
  const Case cases[] = {
      {"another format", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "Not a BMP file"},
      {"an OS/2 bitmap array", signed_as('B', 'A'), "OS/2 bitmap array files (\"BA\") are not supported"},
      {"an OS/2 pointer", signed_as('P', 'T'), "OS/2 pointer files (\"PT\") are not supported"},
      {"a cut file header", cut(valid, 9), "The BMP file ends inside its header"},
      {"a cut info header", cut(valid, 14 + 30), "The BMP file ends inside its header"},
      {"a cut core header", cut(testing::bmp_file({.header_size = 12, .width = 4, .height = 2}, {}, rows24), 14 + 8),
       "The BMP file ends inside its header"},
      {"masks cut after the info header",
       cut(testing::bmp_file(header({.bits = 16, .compression = kBitFields}), masks({0xF800, 0x7E0, 0x1F}), {}),
           14 + 40 + 6),
       "The BMP file ends inside its header"},
      {"an unknown header size", testing::bmp_file(header({.header_size = 100}), {}, rows24),
       "BMP header size 100 is not supported"},
      {"a header size below the core header's", testing::bmp_file(header({.header_size = 8}), {}, rows24),
       "BMP header size 8 is not supported"},
      {"width 0", testing::bmp_file({.width = 0, .height = 2}, {}, rows24), "The BMP width must be at least 1, not 0"},
      {"a negative width", testing::bmp_file({.width = -4, .height = 2}, {}, rows24),
       "The BMP width must be at least 1, not -4"},
      {"height 0", testing::bmp_file({.width = 4, .height = 0}, {}, rows24), "The BMP height must not be 0"},
      {"JPEG", testing::bmp_file(header({.bits = 0, .compression = 4}), {}, rows24),
       "BMP compression 4 (JPEG) is not supported"},
      {"PNG", testing::bmp_file(header({.compression = 5}), {}, rows24), "BMP compression 5 (PNG) is not supported"},
      {"CMYK", testing::bmp_file(header({.compression = 11}), {}, rows24),
       "BMP compression 11 (CMYK) is not supported"},
      {"CMYK RLE4", testing::bmp_file(header({.compression = 13}), {}, rows24),
       "BMP compression 13 (CMYK RLE4) is not supported"},
      {"an unknown compression", testing::bmp_file(header({.compression = 7}), {}, rows24),
       "BMP compression 7 is not supported"},
      {"OS/2 Huffman 1D", testing::bmp_file(header({.header_size = 64, .bits = 1, .compression = 3}), {}, rows24),
       "OS/2 BMP compression 3 (Huffman 1D) is not supported"},
      {"OS/2 RLE24", testing::bmp_file(header({.header_size = 64, .compression = 4}), {}, rows24),
       "OS/2 BMP compression 4 (RLE24) is not supported"},
      {"3 bits per pixel", testing::bmp_file(header({.bits = 3}), {}, rows24), "BMP bit depth 3 is not supported"},
      {"0 bits per pixel", testing::bmp_file(header({.bits = 0}), {}, rows24), "BMP bit depth 0 is not supported"},
      {"64 bits per pixel", testing::bmp_file(header({.bits = 64}), {}, rows24), "BMP bit depth 64 is not supported"},
      {"RLE8 of 4 bits", testing::bmp_file(header({.bits = 4, .compression = kRle8}), {}, {0, 1}),
       "BMP compression 1 (RLE8) needs 8 bits per pixel, not 4"},
      {"RLE4 of 8 bits", testing::bmp_file(header({.bits = 8, .compression = kRle4}), {}, {0, 1}),
       "BMP compression 2 (RLE4) needs 4 bits per pixel, not 8"},
      {"bit fields of 8 bits", testing::bmp_file(header({.bits = 8, .compression = kBitFields}), {}, rows24),
       "BMP bit fields need 16, 24 or 32 bits per pixel, not 8"},
      {"top-down RLE", testing::bmp_file({.width = 4, .height = -2, .bits = 8, .compression = kRle8}, {}, {0, 1}),
       "RLE-compressed BMP rows can not be stored top-down"},
      {"a mask in two pieces",
       testing::bmp_file(header({.bits = 16, .compression = kBitFields}), masks({0x505, 0xF0, 0x8}), rows24),
       "The BMP bit field mask 0x505 is not one run of bits"},
      {"a mask wider than the pixel",
       testing::bmp_file(
           header({.header_size = 108, .bits = 16, .compression = kBitFields, .masks = {0x1F000, 0x7E0, 0x1F, 0}}), {},
           rows24),
       "The BMP bit field mask 0x1F000 does not fit in 16 bits"},
      {"pixels inside the header", with_offset(14 + 20), "The BMP pixel data starts inside its header"},
      {"a cut palette", cut(palette8, 14 + 40 + 100), "The BMP file ends inside its palette"},
      {"rows one byte short", cut(valid, valid.size() - 1), "The BMP data ends before its last pixel"},
      {"pixels beyond the end", with_offset(static_cast<std::uint32_t>(valid.size()) + 1),
       "The BMP data ends before its last pixel"},
      {"RLE codes that stop short of the last row", rle_file(2, 2, kRle8, {2, 5, 0, 0, 1, 5}),
       "The BMP data ends before its last pixel"},
      {"RLE codes that stop inside an absolute run", rle_file(4, 1, kRle8, {0, 4, 1, 2}),
       "The BMP data ends before its last pixel"},
      {"RLE codes that stop inside a delta", rle_file(4, 2, kRle4, {1, 0x11, 0, 2, 1}),
       "The BMP data ends before its last pixel"},
      {"RLE codes that stop inside a code", rle_file(4, 1, kRle8, {2, 1, 2}),
       "The BMP data ends before its last pixel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = raster_codec::open_memory(c.bytes);
    // The limits lie well above every size in the table, so a refusal can not come from them.
    const auto image = raster_codec::decode_bmp(stream.get(), {1000, 1000, kDecoderAllocationLimit});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::ImageError);
    EXPECT_EQ(image.error().message(), c.reason);
    const auto probe_stream = raster_codec::open_memory(c.bytes);
    // The probe may accept a file whose fault lies in its pixels, so its reason is compared only
    // when it refuses.
    if (const auto size = raster_codec::probe_bmp(probe_stream.get()); !size) {
      EXPECT_EQ(size.error().message(), c.reason);
    }
  }
}

// Every prefix of a file is refused with the place it ends in, except that RLE codes which have
// already reached the end of the last row make the whole picture.
TEST(BmpDecoder, RefusesEachCutWithWhereItEnds) {
  // The two ends divide a file into the stretches in which a cut has its own message. Without a
  // palette they are equal, and no cut can then be blamed on one.
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::size_t header_end;  // where the header and any masks after it end
    std::size_t palette_end;
  };
  // Offsets add up from the parts: 14 bytes of file header, 40 or 12 of bitmap header, 12 for
  // three masks, then the palette. The first file ends its header at 54 and its palette at 54 + 28
  // = 82; the core file has 26 and 26 + 48 = 74.
  const Case cases[] = {
      {"8-bit", palette_file({.width = 5, .height = 3, .bits = 8, .colours_used = 7}, 7), 14 + 40, 14 + 40 + 7 * 4},
      {"core header 4-bit", palette_file({.header_size = 12, .width = 5, .height = 3, .bits = 4}, 16), 14 + 12,
       14 + 12 + 16 * 3},
      {"16-bit masks",
       testing::bmp_file({.width = 5, .height = 3, .bits = 16, .compression = kBitFields}, masks({0xF800, 0x7E0, 0x1F}),
                         testing::bmp_rows(5, 16, noise(15, 16))),
       14 + 40 + 12, 14 + 40 + 12},
      {"RLE8", rle_file(6, 2, kRle8, {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 6, 5, 0, 0, 0, 1}), 14 + 40, 14 + 40 + 16 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = decode(c.bytes);
    // The uncut file has to decode first, since the prefixes that succeed are compared with it.
    ASSERT_TRUE(whole) << whole.error().message();
    for (std::size_t length = 1; length < c.bytes.size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      const auto stream = raster_codec::open_memory(prefix);
      const auto image = raster_codec::decode_bmp(stream.get(), {1000, 1000, kDecoderAllocationLimit});
      // The tests run from the front of the file to its end, so the first that holds names the
      // part the cut falls in. Below two bytes not even the signature is complete.
      const std::string_view reason = length < 2               ? "Not a BMP file"
                                      : length < c.header_end  ? "The BMP file ends inside its header"
                                      : length < c.palette_end ? "The BMP file ends inside its palette"
                                                               : "The BMP data ends before its last pixel";
      // The RLE8 codes fill both rows with their first 12 bytes: three pixels and three more, an
      // end of line, then a run of six. A prefix that lacks only some of the last four bytes can
      // thus hold the whole picture.
      if (image) {
        EXPECT_EQ(*image, *whole);
        EXPECT_EQ(c.name, "RLE8");
      } else {
        EXPECT_EQ(image.error().message(), reason);
      }
    }
  }
}

// The limits come first: a header over them is refused before its missing pixels are looked for,
// and a row stride beyond 32 bits is not wrapped into a small one.
TEST(BmpDecoder, ChecksTheHeaderBeforeThePixels) {
  // The height is 1 in all cases, so width, depth and limits alone decide the outcome.
  struct Case {
    std::string_view name;
    std::int32_t width;
    std::uint16_t bits;
    raster_codec::DecodeLimits limits;
    std::string_view reason;
  };
  constexpr std::uint32_t kHuge = 1u << 27;  // × 32 bits per pixel overflows 32 bits
  // 20,000 pixels of three bytes need 60,000 bytes, one more than allowed. In the last case 2^27
  // pixels of 32 bits make 2^32 bits, which would wrap to 0 in 32 bits and look like a row that is
  // present; its limits are wide enough to let the check of the data be reached.
  const Case cases[] = {
      {"wider than the limit",
       40'000,
       24,
       {32'768, 32'768, kDecoderAllocationLimit},
       "Image of 40000x1 exceeds the decoder's 32768x32768 limit"},
      {"more memory than allowed",
       20'000,
       24,
       {32'768, 32'768, 20'000 * 3 - 1},
       "Decoding a 20000x1 image needs more than the decoder's 59999-byte memory limit"},
      {"a stride past 32 bits",
       static_cast<std::int32_t>(kHuge),
       32,
       {kHuge, 1, ~std::uint64_t{0}},
       "The BMP data ends before its last pixel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 64 bytes of pixel data are too few for any of these rows. The first two cases must
    // nevertheless report their limit, which shows that it is checked before the data.
    const Bytes bytes = testing::bmp_file({.width = c.width, .height = 1, .bits = c.bits}, {}, Bytes(64, 0));
    const auto stream = raster_codec::open_memory(bytes);
    const auto image = raster_codec::decode_bmp(stream.get(), c.limits);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), c.reason);
  }
}

// An icon bitmap: colour rows of `bits` bits, then the mask rows (1 for transparent), height doubled.
Bytes icon_entry(std::uint32_t width, std::uint32_t height, std::uint16_t bits, const Bytes& tables,
                 const Values& pixels, const Values& mask, std::uint32_t compression = 0) {
  // The entry begins with the info header, without the 14-byte file header. The header's height
  // counts colour rows and mask rows together, so an icon 6 high says 12, while both sets of rows
  // are built from the real size.
  Bytes entry = testing::bmp_info_header({.width = static_cast<std::int32_t>(width),
                                          .height = static_cast<std::int32_t>(height * 2),
                                          .bits = bits,
                                          .compression = compression});
  entry = concatenated(entry, tables);
  entry = concatenated(entry, testing::bmp_rows(width, bits, pixels));
  // The mask comes last and is packed like a 1-bit picture, whatever the depth of the colours.
  return concatenated(entry, testing::bmp_rows(width, 1, mask));
}

// ICO bitmaps of every depth go through the same reader. Pillow keeps the colour of the pixels the
// mask hides; this reader makes them transparent black, so Pillow's are compared with their colour
// cleared. A 32-bit pixel keeps its colour whatever its alpha, in both.
TEST(BmpDecoder, IconBitmapsMatchPillow) {
  constexpr std::uint32_t kWidth = 11, kHeight = 6;
  Values bits_of_mask;  // a third of the pixels transparent
  // Turns indices 0 to 2 into mask bits, with 1 hiding the pixel. Pixel (0, 2) has 10 % 3 = 1 and
  // is hidden, while (0, 0) has 0 and shows.
  for (const std::uint32_t value : indices(kWidth, kHeight, 3)) bits_of_mask.push_back(value == 1);
  struct Case {
    std::string_view name;
    std::uint16_t bits;
    Bytes entry;
  };
  // The palettes are always full, 2, 16 or 256 entries, since the icon's header states no number
  // of colours.
  const auto palette = [](std::uint16_t bits) { return testing::bmp_palette(palette_of(1u << bits)); };
  const auto picture = [](std::uint16_t bits) {
    return indices(kWidth, kHeight, 1u << std::min<std::uint16_t>(bits, 8));
  };
  // The 32-bit entry carries a mask as well, but its transparency is expected from the fourth byte
  // of each pixel.
  const Case cases[] = {
      {"1-bit", 1, icon_entry(kWidth, kHeight, 1, palette(1), picture(1), bits_of_mask)},
      {"4-bit", 4, icon_entry(kWidth, kHeight, 4, palette(4), picture(4), bits_of_mask)},
      {"8-bit", 8, icon_entry(kWidth, kHeight, 8, palette(8), picture(8), bits_of_mask)},
      {"16-bit", 16, icon_entry(kWidth, kHeight, 16, {}, noise(kWidth * kHeight, 16), bits_of_mask)},
      {"24-bit", 24, icon_entry(kWidth, kHeight, 24, {}, noise(kWidth * kHeight, 24), bits_of_mask)},
      {"32-bit, alpha in the fourth byte", 32,
       icon_entry(kWidth, kHeight, 32, {}, noise(kWidth * kHeight, 32), bits_of_mask)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ico = testing::ico_bytes({{kWidth, kHeight, c.bits, c.entry}});
    const auto stream = raster_codec::open_memory(ico);
    const auto image = raster_codec::decode_ico(stream.get(), {kWidth, kHeight, kDecoderAllocationLimit});
    ASSERT_TRUE(image) << image.error().message();
    // Icons come out as RGBA at every depth, which also lets the samples be compared below without
    // a conversion.
    EXPECT_EQ(image->layout(), PixelLayout::Rgba8);
    const ScratchFolder scratch;
    const auto pillow = test_support::decode_with_pillow(scratch.write("reference.ico", ico));
    ASSERT_EQ(pillow.error, "");
    std::vector<std::uint8_t> want = pillow.image.rgba;
    // Clears three bytes, because the alpha of a hidden pixel is 0 already. The 32-bit case is
    // left out so that the colour of its transparent pixels is compared too.
    for (std::size_t i = 0; c.bits < 32 && i < want.size(); i += 4)
      if (want[i + 3] == 0) std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
    const auto got = image->samples<std::uint8_t>();
    EXPECT_EQ(first_difference(got, want), std::nullopt);
  }
}

// An icon written without alpha leaves every fourth byte of its 32-bit pixels 0; it shows opaque,
// and its mask (here hiding every pixel) is not read. Icons are not RLE-compressed.
TEST(BmpDecoder, IconBitmapsWithoutAlphaOrWithRle) {
  // The top row comes first and blue is in the lowest byte: 0x00112233 is the top left pixel with
  // red 0x11, green 0x22 and blue 0x33.
  const Values pixels = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  // Every mask bit is 1, so a decoder that applied the mask would return an empty picture instead
  // of the four colours below.
  const Bytes opaque = testing::ico_bytes({{2, 2, 32, icon_entry(2, 2, 32, {}, pixels, Values(4, 1))}});
  const auto stream = raster_codec::open_memory(opaque);
  const auto image = raster_codec::decode_ico(stream.get(), {2, 2, kDecoderAllocationLimit});
  ASSERT_TRUE(image) << image.error().message();
  Image want(2, 2, PixelLayout::Rgba8);
  testing::set_pixel(want, 0, 0, {0x11, 0x22, 0x33, 255});
  testing::set_pixel(want, 1, 0, {0x44, 0x55, 0x66, 255});
  testing::set_pixel(want, 0, 1, {0x77, 0x88, 0x99, 255});
  testing::set_pixel(want, 1, 1, {0xAA, 0xBB, 0xCC, 255});
  EXPECT_EQ(*image, want);

  // The height of 4 is again the doubled one, for an icon of 2 × 2.
  Bytes rle = testing::bmp_info_header({.width = 2, .height = 4, .bits = 8, .compression = kRle8});
  rle = concatenated(rle, testing::bmp_palette(palette_of(256)));
  // The codes paint two pixels of index 1 in each of two rows, so the refusal has to name the
  // compression and not a picture cut short.
  rle = testing::ico_bytes({{2, 2, 8, concatenated(rle, {2, 1, 0, 0, 2, 1, 0, 1, 0, 0, 0, 0})}});
  const auto rle_stream = raster_codec::open_memory(rle);
  const auto refused = raster_codec::decode_ico(rle_stream.get(), {2, 2, kDecoderAllocationLimit});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "RLE-compressed ICO bitmaps are not supported");
}

}  // namespace
}  // namespace tessel::core
