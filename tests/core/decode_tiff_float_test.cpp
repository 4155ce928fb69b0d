// Floating-point TIFF input: half, single and double samples, written by libtiff in every arrangement
// it offers and read back value for value.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "encode/png.h"
#include "input/raster_codec.h"
#include "input/raster_input.h"
#include "pixels/image_processor.h"
#include "raster_fixtures.h"

namespace tessel::core {
namespace {

using testing::Bytes;
using testing::TiffOptions;
using testing::TiffSamples;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr raster_codec::DecodeLimits kLimits = {kMaxRasterSide, kMaxRasterSide, kDecoderAllocationLimit};

// Values that half, single and double samples all hold exactly, with their half-float bits and the
// 8-bit value they convert to (clamped to 0 to 1, NaN to 0, rounded half away from zero).
struct Value {
  double value;
  std::uint16_t half;
  std::uint8_t byte;
};
constexpr Value kValues[] = {
    {0.5, 0x3800, 128},
    {-0.25, 0xB400, 0},
    {1.5, 0x3E00, 255},
    {0.0, 0x0000, 0},
    {1.0, 0x3C00, 255},
    {0.75, 0x3A00, 191},
    {-3.0, 0xC200, 0},
    {0.333251953125, 0x3555, 85},
    {0.199951171875, 0x3266, 51},
    {0.00390625, 0x1C00, 1},
    {2.0, 0x4000, 255},
    {65504.0, 0x7BFF, 255},                  // the largest half
    {5.9604644775390625e-08, 0x0001, 0},     // the smallest subnormal half
    {6.0975551605224609375e-05, 0x03FF, 0},  // the largest subnormal half
    {6.103515625e-05, 0x0400, 0},            // the smallest normal half
    {-0.0, 0x8000, 0},
    {kInfinity, 0x7C00, 255},
    {-kInfinity, 0xFC00, 0},
    {kNaN, 0x7E00, 0},
};

std::uint64_t stored(const Value& value, std::uint16_t bits) {
  switch (bits) {
    case 16: return value.half;
    case 32: return std::bit_cast<std::uint32_t>(static_cast<float>(value.value));
    default: return std::bit_cast<std::uint64_t>(value.value);
  }
}

std::vector<std::uint64_t> stored_floats(const std::vector<float>& values) {
  std::vector<std::uint64_t> bits;
  for (const float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

// Equal bit for bit, so that 0 and -0 differ, or both NaN.
::testing::AssertionResult same_floats(std::span<const float> got, std::span<const float> want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " samples, not " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::isnan(got[i]) && std::isnan(want[i])) &&
        std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]))
      return ::testing::AssertionFailure() << "sample " << i << " is " << got[i] << ", not " << want[i];
  return ::testing::AssertionSuccess();
}

std::expected<Image, ZevodonError> decode(const Bytes& bytes, const raster_codec::DecodeLimits& limits = kLimits) {
  const auto stream = raster_codec::open_memory(bytes);
  if (!stream) throw std::runtime_error("fmemopen failed");
  return raster_codec::decode_tiff(stream.get(), limits);
}

// Every sample width, colour model, compression, predictor and arrangement, in both byte orders: the
// decoded floats are the stored values exactly, NaN, infinities and values outside 0 to 1 included,
// and the 8-bit conversion clamps them.
TEST(FloatTiffInput, KeepsEveryStoredValue) {
  struct Model {
    std::string_view name;
    std::uint16_t photometric;
    std::uint32_t colour;
    std::vector<std::uint16_t> extra;
    PixelLayout layout;
  };
  const Model models[] = {
      {"grey", PHOTOMETRIC_MINISBLACK, 1, {}, PixelLayout::RgbF32},
      {"grey and alpha", PHOTOMETRIC_MINISBLACK, 1, {EXTRASAMPLE_UNASSALPHA}, PixelLayout::RgbaF32},
      {"rgb", PHOTOMETRIC_RGB, 3, {}, PixelLayout::RgbF32},
      {"rgba", PHOTOMETRIC_RGB, 3, {EXTRASAMPLE_UNASSALPHA}, PixelLayout::RgbaF32},
  };
  struct Coding {
    std::string_view name;
    std::uint16_t compression;
    std::uint16_t predictor;
  };
  const Coding codings[] = {
      {"uncompressed", COMPRESSION_NONE, PREDICTOR_NONE},
      {"lzw", COMPRESSION_LZW, PREDICTOR_NONE},
      {"lzw, floating-point predictor", COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
      {"deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE},
      {"deflate, floating-point predictor", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
  };
  struct Arrangement {
    std::string_view name;
    bool tiled;
    bool planes;
  };
  const Arrangement arrangements[] = {
      {"strips", false, false},
      {"tiles", true, false},
      {"planes in strips", false, true},
      {"planes in tiles", true, true},
  };
  // Tiles of 16 overhang both edges, and the last strip of four rows is short.
  constexpr std::uint32_t kWidth = 19, kHeight = 13;
  const auto value_at = [](std::uint32_t x, std::uint32_t y, std::uint32_t sample) -> const Value& {
    return kValues[(x * 3 + y * 5 + sample * 7) % std::size(kValues)];
  };

  for (const Model& model : models) {
    const auto per_pixel = static_cast<std::uint32_t>(model.colour + model.extra.size());
    const std::uint32_t channels = channel_count(model.layout);
    // The stored sample each decoded channel comes from: grey fills red, green and blue.
    const auto source_sample = [&](std::uint32_t channel) {
      return channel == 3 ? model.colour : channel % model.colour;
    };
    std::vector<float> want;
    std::vector<std::uint8_t> want_bytes;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        for (std::uint32_t c = 0; c < channels; ++c)
          want.push_back(static_cast<float>(value_at(x, y, source_sample(c)).value));
        for (std::uint32_t c = 0; c < 4; ++c)
          want_bytes.push_back(c < channels ? value_at(x, y, source_sample(c)).byte : 255);
      }
    for (const std::uint16_t bits : {16, 32, 64}) {
      std::vector<std::uint64_t> samples;
      for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
          for (std::uint32_t s = 0; s < per_pixel; ++s) samples.push_back(stored(value_at(x, y, s), bits));
      for (const Coding& coding : codings)
        for (const Arrangement& arrangement : arrangements)
          for (const bool big_endian : {false, true}) {
            SCOPED_TRACE(::testing::Message() << model.name << ", " << bits << "-bit, " << coding.name << ", "
                                              << arrangement.name << (big_endian ? ", big-endian" : ", little-endian"));
            const Bytes file = testing::float_tiff_bytes(
                kWidth, kHeight, {.bits = bits, .photometric = model.photometric, .extra = model.extra}, samples,
                {.tiled = arrangement.tiled,
                 .separate_planes = arrangement.planes,
                 .compression = coding.compression,
                 .predictor = coding.predictor,
                 .big_endian = big_endian});
            const auto image = decode(file);
            ASSERT_TRUE(image) << image.error().message();
            ASSERT_EQ(image->layout(), model.layout);
            ASSERT_EQ(image->width(), kWidth);
            ASSERT_EQ(image->height(), kHeight);
            EXPECT_TRUE(same_floats(image->samples<float>(), want));
            const Image rgba = image->to_rgba8();
            EXPECT_EQ(std::vector(rgba.samples<std::uint8_t>().begin(), rgba.samples<std::uint8_t>().end()),
                      want_bytes);
          }
    }
  }
}

// Extra samples are read by their meaning: associated alpha is divided out of the colour (a pixel
// with no positive alpha shows nothing and keeps no colour), unassociated alpha is kept as it is, and
// a sample of unspecified meaning is not alpha and is dropped.
TEST(FloatTiffInput, ReadsExtraSamplesByTheirMeaning) {
  const auto nan = static_cast<float>(kNaN);
  const std::vector<float> rgba = {0.25f, 0.125f, 0.5f, 0.5f, 0.75f, 1.5f,  0.0f, 0.25f, 0.5f, 0.5f,
                                   0.5f,  0.0f,   0.5f, 0.5f, 0.5f,  -1.0f, 0.5f, 0.5f,  0.5f, nan};
  struct Case {
    std::string_view name;
    std::uint16_t photometric;
    std::vector<std::uint16_t> extra;
    std::vector<float> stored;
    PixelLayout layout;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"associated alpha",
       PHOTOMETRIC_RGB,
       {EXTRASAMPLE_ASSOCALPHA},
       rgba,
       PixelLayout::RgbaF32,
       {0.5f, 0.25f, 1.0f, 0.5f, 3.0f, 6.0f, 0.0f, 0.25f, 0, 0, 0, 0.0f, 0, 0, 0, -1.0f, 0, 0, 0, nan}},
      {"unassociated alpha", PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}, rgba, PixelLayout::RgbaF32, rgba},
      {"associated grey alpha",
       PHOTOMETRIC_MINISBLACK,
       {EXTRASAMPLE_ASSOCALPHA},
       {0.25f, 0.5f, 0.5f, 0.0f},
       PixelLayout::RgbaF32,
       {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0.0f}},
      {"unspecified extra sample",
       PHOTOMETRIC_RGB,
       {EXTRASAMPLE_UNSPECIFIED},
       {0.25f, 0.5f, 0.75f, 0.0f, 1.0f, 0.0f, 2.0f, 0.5f},
       PixelLayout::RgbF32,
       {0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 2.0f}},
      {"grey and an unspecified sample",
       PHOTOMETRIC_MINISBLACK,
       {EXTRASAMPLE_UNSPECIFIED},
       {0.25f, 0.0f, 0.75f, 0.5f},
       PixelLayout::RgbF32,
       {0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}},
      {"alpha after an unspecified sample",
       PHOTOMETRIC_RGB,
       {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA},
       {0.25f, 0.125f, 0.5f, 9.0f, 0.5f, 0.5f, 0.5f, 0.5f, 9.0f, 0.0f},
       PixelLayout::RgbaF32,
       {0.5f, 0.25f, 1.0f, 0.5f, 0, 0, 0, 0.0f}},
  };
  for (const auto& c : cases)
    for (const bool planes : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (planes ? ", planes in tiles" : ", interleaved strips"));
      const auto width = static_cast<std::uint32_t>(c.want.size() / channel_count(c.layout));
      const auto image =
          decode(testing::float_tiff_bytes(width, 1, {.bits = 32, .photometric = c.photometric, .extra = c.extra},
                                           stored_floats(c.stored), {.tiled = planes, .separate_planes = planes}));
      ASSERT_TRUE(image) << image.error().message();
      EXPECT_EQ(image->layout(), c.layout);
      EXPECT_TRUE(same_floats(image->samples<float>(), c.want));
    }
}

// Floating-point files the decoder cannot show are refused with the reason, not handed to libtiff's
// RGBA conversion.
TEST(FloatTiffInput, RefusesWhatItCannotShowAndSaysWhy) {
  struct Case {
    std::string_view name;
    TiffSamples samples;
    std::uint32_t per_pixel;
    std::string_view reason;
  };
  const Case cases[] = {
      {"24-bit samples", {.bits = 24}, 1, "24-bit floating-point samples"},
      {"8-bit samples", {.bits = 8}, 1, "8-bit floating-point samples"},
      {"white is zero", {.bits = 32, .photometric = PHOTOMETRIC_MINISWHITE}, 1, "photometric interpretation 0"},
      {"CMYK", {.bits = 32, .photometric = PHOTOMETRIC_SEPARATED}, 4, "photometric interpretation 5"},
      {"RGB in two samples",
       {.bits = 32, .photometric = PHOTOMETRIC_RGB},
       2,
       "2 samples per pixel for 3 colour and 0 extra samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(testing::float_tiff_bytes(2, 2, c.samples, std::vector<std::uint64_t>(4 * c.per_pixel)));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::ImageError);
    EXPECT_NE(image.error().message().find(c.reason), std::string::npos) << image.error().message();
  }
}

// The float image is four bytes a sample whatever the file stores, and the limits see it, and the
// buffer of one read, before anything is allocated: files that claim more than their bytes hold are
// refused for the claim, not for the missing data.
TEST(FloatTiffInput, HoldsToTheLimitsBeforeAllocating) {
  const TiffSamples rgba = {.bits = 32, .photometric = PHOTOMETRIC_RGB, .extra = {EXTRASAMPLE_UNASSALPHA}};
  TiffSamples half_rgba = rgba;
  half_rgba.bits = 16;
  const std::vector<std::uint64_t> pixels(20 * 20 * 4);
  struct Case {
    std::string_view name;
    Bytes file;
    raster_codec::DecodeLimits limits;
    std::string_view refusal;  // empty when the file decodes
  };
  const Case cases[] = {
      {"within the limits", testing::float_tiff_bytes(20, 20, rgba, pixels), {20, 20, kDecoderAllocationLimit}, ""},
      {"one column over",
       testing::float_tiff_bytes(20, 20, rgba, pixels),
       {19, 20, kDecoderAllocationLimit},
       "exceeds the decoder's 19x20 limit"},
      {"room for 8-bit pixels only",
       testing::float_tiff_bytes(20, 20, rgba, pixels),
       {20, 20, 20 * 20 * 8},
       "memory limit"},
      {"half floats decode to four bytes a sample",
       testing::float_tiff_bytes(20, 20, half_rgba, pixels),
       {20, 20, 20 * 20 * 8},
       "memory limit"},
      {"25 million pixels of 16 bytes",
       testing::tiff_claiming(5000, 5000,
                              {.per_pixel = 4,
                               .bits = 32,
                               .format = SAMPLEFORMAT_IEEEFP,
                               .photometric = PHOTOMETRIC_RGB,
                               .extra = {EXTRASAMPLE_UNASSALPHA}}),
       kLimits, "memory limit"},
      {"a tile far larger than the image",
       testing::tiff_claiming(64, 64,
                              {.per_pixel = 4,
                               .bits = 32,
                               .format = SAMPLEFORMAT_IEEEFP,
                               .photometric = PHOTOMETRIC_RGB,
                               .extra = {EXTRASAMPLE_UNASSALPHA}},
                              {.tiled = true, .tile_side = 8192}),
       kLimits, "memory limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(c.file, c.limits);
    if (c.refusal.empty()) {
      EXPECT_TRUE(image) << image.error().message();
      continue;
    }
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::ImageError);
    EXPECT_NE(image.error().message().find(c.refusal), std::string::npos) << image.error().message();
  }
}

// Through the loader, a float TIFF comes in its float layout, and every fitting of the run treats it
// as its samples clamped to 0 to 1: no NaN, infinity or huge value reaches a neighbouring pixel.
TEST(FloatTiffInput, LoadsAsASourceTheRunTreatsAsClamped) {
  constexpr std::uint32_t kSide = 40;
  std::vector<std::uint64_t> samples;
  std::vector<float> clamped;
  for (std::uint32_t i = 0; i < kSide * kSide * 4; ++i) {
    // Every kind of value in the colour, and in the alpha of one pixel in three; the others are opaque.
    const bool opaque = i % 4 == 3 && i / 4 % 3 != 0;
    const Value& value = opaque ? Value{1.0, 0x3C00, 255} : kValues[(i * 7) % std::size(kValues)];
    samples.push_back(stored(value, 32));
    const auto sample = static_cast<float>(value.value);
    clamped.push_back(sample > 0.0f ? std::min(sample, 1.0f) : 0.0f);
  }
  const test_support::ScratchFolder scratch;
  ImageProcessor settings;
  settings.lanczos_threshold = 20;
  const auto path = scratch.write(
      "logo.tif", testing::float_tiff_bytes(
                      kSide, kSide, {.bits = 32, .photometric = PHOTOMETRIC_RGB, .extra = {EXTRASAMPLE_UNASSALPHA}},
                      samples, {.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_FLOATINGPOINT}));
  const auto image = load_image(path, settings);
  ASSERT_TRUE(image) << image.error().display();
  ASSERT_EQ(image->layout(), PixelLayout::RgbaF32);
  const auto in_range = Image::from_samples(kSide, kSide, PixelLayout::RgbaF32, clamped);
  ASSERT_TRUE(in_range);
  for (const ProcessingMode mode :
       {ProcessingMode::Fit, ProcessingMode::Crop, ProcessingMode::Stretch, ProcessingMode::Maskable})
    for (const std::uint32_t side : {12u, 18u, 24u, 40u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << ", side " << side);
      auto fitted = settings.process_image(*image, side, side, mode, CropPosition::Center);
      auto want = settings.process_image(*in_range, side, side, mode, CropPosition::Center);
      ASSERT_TRUE(fitted && want);
      const Image icon = settings.apply_background(std::move(*fitted), std::monostate{});
      EXPECT_EQ(icon, settings.apply_background(std::move(*want), std::monostate{}));
      EXPECT_TRUE(png::encode(icon));
    }
}

}  // namespace
}  // namespace tessel::core
