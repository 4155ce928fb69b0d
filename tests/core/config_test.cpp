/*
 * Tests validate_delivery, which decides whether a configuration may be turned into output files,
 * and the printed names of two enums. Most tests start from front_end_config, a configuration that
 * passes, and change one thing, so the message they get belongs to that change. The helper outcome
 * reduces the result to the message or an empty string. Where an input breaks several rules, the
 * expected message also fixes the order of the checks: entry count first, then the format of an
 * entry before its name and dimensions.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessel::core {
namespace {

constexpr std::string_view kBadBrightness = "SVG dark brightness requires SVG output and a finite factor from 0.1 to 4";
constexpr std::string_view kBadPadding = "Padding must be from 0 to 40 percent";
constexpr std::string_view kTooManyEntries = "The catalogue cannot contain more than 256 sizes";
constexpr std::string_view kNotPng =
    "Custom sizes support PNG only; select ICO in output_formats for the standard zevodon.ico bundle";
constexpr std::string_view kBadFileName =
    "Output filenames must be single, non-empty path components without separators or controls";
// The dash is U+2013, spelled out as bytes so an editor cannot turn it into a hyphen.
constexpr std::string_view kBadDimensions =
    "Output dimensions must be 1\xE2\x80\x93"
    "8192 pixels per side and at most 32 million pixels";
constexpr std::string_view kDuplicate =
    "Output filenames and variants must be unique and must not use reserved bundle names";
constexpr std::string_view kTooManyPixels = "The catalogue exceeds 256 million output pixels, including variants";

// What the front end builds from a command line that sets no option.
ZevodonConfig front_end_config() {
  // The optional values are unset and the variants are off, so the rules that depend on them stay
  // quiet until a test switches them on.
  return {.output_formats = {OutputFormat::Png, OutputFormat::Ico},
          .custom_sizes = std::nullopt,
          .public_path = std::nullopt,
          .svg_dark_brightness = std::nullopt,
          .background = std::nullopt,
          .apple_background = std::nullopt,
          .maskable_background = std::nullopt,
          .padding = 0.0f,
          .light_variant = false,
          .dark_variant = false,
          .manifest_files = true,
          .allow_upscaling = false,
          .overwrite = false,
          .preview = false,
          .svg_output = false,
          .catalogue = CatalogueLevel::Complete,
          .shape = std::nullopt,
          .mode = ProcessingMode::Auto,
          .crop_position = CropPosition::Center};
}

// The defaults make a valid entry, so a test spells out only the field it is about. Names are not
// made unique here; a list of several entries has to see to that itself.
ZevodonSize entry(std::string name, std::uint32_t width = 16, std::uint32_t height = 16,
                  OutputFormat format = OutputFormat::Png) {
  return {.name = std::move(name), .description = "custom", .width = width, .height = height, .format = format};
}

ZevodonConfig custom(std::vector<ZevodonSize> sizes) {
  // Starts from the front end's values and not from a bare struct, so that a failure can only come
  // from the sizes.
  auto config = front_end_config();
  config.custom_sizes = std::move(sizes);
  return config;
}

// The validation message, or "" for success.
std::string outcome(const ZevodonConfig& config) {
  auto result = config.validate_delivery();
  if (result) return "";
  // Checked here so that each test on a message also checks the kind of error. A mismatch is
  // recorded without stopping, and the message is still returned.
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidOption);
  return result.error().message();
}

TEST(ValidateDelivery, FrontEndDefaultsPass) {
  const auto config = front_end_config();
  EXPECT_EQ(outcome(config), "");

  const auto sizes = config.get_sizes();
  ASSERT_EQ(sizes.size(), 36u);
  std::uint32_t largest = 0;
  std::uint64_t pixels = 0;
  for (const auto& size : sizes) {
    largest = std::max({largest, size.width, size.height});
    // One factor is widened first, so the product is formed in 64 bits.
    pixels += std::uint64_t{size.width} * size.height;
  }
  EXPECT_EQ(largest, 1200u);
  // The sum of all 36 areas, far below the budget of 256 million. It changes with any edit to the
  // built-in table.
  EXPECT_EQ(pixels, 5'601'510u);
}

TEST(ValidateDelivery, FrontEndOptionsInRangePass) {
  auto config = front_end_config();
  config.svg_output = true;
  config.svg_dark_brightness = 0.8f;
  // 40 percent as a fraction, the highest padding allowed.
  config.padding = 40.0f / 100.0f;
  config.background = RgbColour{0x33, 0x66, 0x99};
  config.apple_background = RgbColour{};
  config.maskable_background = RgbColour{0xff, 0xff, 0xff};
  config.overwrite = config.preview = true;
  config.mode = ProcessingMode::Stretch;
  config.crop_position = CropPosition::BottomRight;
  EXPECT_EQ(outcome(config), "");
}

TEST(ValidateDelivery, EachRuleHasItsMessage) {
  struct Case {
    std::string_view rule;
    ZevodonConfig config;
    std::string_view want;
  };
  auto brightness_without_svg = front_end_config();
  brightness_without_svg.svg_dark_brightness = 1.0f;
  auto negative_padding = front_end_config();
  negative_padding.padding = -0.01f;
  auto with_dark = custom({entry("a.png"), entry("a-dark.png")});
  with_dark.dark_variant = true;
  // One pixel, then eight entries of 32 million: 256,000,001 in all, the smallest excess possible.
  std::vector<ZevodonSize> budget_plus_one{entry("one.png", 1, 1)};
  for (int i = 0; i < 8; ++i) budget_plus_one.push_back(entry(std::to_string(i) + ".png", 8000, 4000));

  // The 257 entries share one name and would also fail as duplicates, but the count is looked at
  // first. In the duplicate case a.png produces a-dark.png as its variant, which is already in the
  // list.
  const Case cases[] = {
      {"brightness", brightness_without_svg, kBadBrightness},
      {"padding", negative_padding, kBadPadding},
      {"entries", custom(std::vector<ZevodonSize>(257, entry("a.png"))), kTooManyEntries},
      {"format", custom({entry("a.ico", 16, 16, OutputFormat::Ico)}), kNotPng},
      {"file name", custom({entry("icons/a.png")}), kBadFileName},
      {"dimensions", custom({entry("a.png", 0, 16)}), kBadDimensions},
      {"duplicate", with_dark, kDuplicate},
      {"pixels", custom(budget_plus_one), kTooManyPixels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(outcome(c.config), c.want);
  }
}

TEST(ValidateDelivery, SvgDarkBrightnessNeedsSvgOutputAndRange) {
  struct Case {
    float factor;
    bool svg_output;
    bool ok;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Both ends of the range are allowed. NaN compares false with everything, so a test written as
  // below 0.1 or above 4 would let it pass; it has to be refused as not finite. Without SVG output
  // even a factor in range is an error.
  const Case cases[] = {{0.1f, true, true},   {4.0f, true, true},  {1.0f, true, true}, {0.09f, true, false},
                        {4.01f, true, false}, {nan, true, false},  {inf, true, false}, {-inf, true, false},
                        {1.0f, false, false}, {0.1f, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.factor << " svg_output=" << c.svg_output);
    auto config = front_end_config();
    config.svg_dark_brightness = c.factor;
    config.svg_output = c.svg_output;
    EXPECT_EQ(outcome(config), c.ok ? "" : kBadBrightness);
  }
}

TEST(ValidateDelivery, PaddingRange) {
  struct Case {
    float padding;
    bool ok;
  };
  // The limits are met to the last bit: the next float above 0.4f and the smallest negative float
  // must both fail. The comparison has to stay in float, since 0.4f widened to double is about
  // 0.400000006 and would exceed a double 0.4.
  const Case cases[] = {{0.0f, true},
                        {0.4f, true},
                        {std::nextafter(0.4f, 1.0f), false},
                        {-std::numeric_limits<float>::denorm_min(), false},
                        {std::numeric_limits<float>::quiet_NaN(), false},
                        {std::numeric_limits<float>::infinity(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padding);
    auto config = front_end_config();
    config.padding = c.padding;
    EXPECT_EQ(outcome(config), c.ok ? "" : kBadPadding);
  }
}

TEST(ValidateDelivery, EntryCountIsCheckedBeforeAnyEntry) {
  // Every entry would fail on its own; only the count may be reported.
  EXPECT_EQ(outcome(custom(std::vector<ZevodonSize>(257, entry("", 0, 0, OutputFormat::Ico)))), kTooManyEntries);

  std::vector<ZevodonSize> sizes;
  // Exactly 256 entries are allowed. At 16 x 16 they come to 65,536 pixels, so the pixel budget
  // has no say.
  for (int i = 0; i < 256; ++i) sizes.push_back(entry("icon-" + std::to_string(i) + ".png"));
  EXPECT_EQ(outcome(custom(sizes)), "");
}

TEST(ValidateDelivery, FormatIsCheckedFirstForEachEntry) {
  // The empty name and the zero sides are wrong too, so the answer shows that the format comes
  // first.
  EXPECT_EQ(outcome(custom({entry("", 0, 0, OutputFormat::Ico)})), kNotPng);
  // The name is also a reserved one, yet the format is reported, and a valid entry in front
  // doesn't hide the bad one.
  EXPECT_EQ(outcome(custom({entry("a.png"), entry("zevodon.ico", 16, 16, OutputFormat::Ico)})), kNotPng);
}

TEST(ValidateDelivery, FileNamesMustBePlain) {
  struct Case {
    std::string name;
    bool ok;
  };
  // A trailing dot or space is refused, while a leading dot and an inner space are fine. The
  // string with a NUL is given its length of 6, because the constructor would otherwise stop after
  // the a. C1 controls are judged as code points: U+009F is refused, U+00A0 is not.
  const Case cases[] = {
      {".hidden.png", true},
      {"a b.png", true},
      {"\xC3\xA9.png", true},  // é
      {"\xC2\xA0.png", true},  // U+00A0, just past the C1 controls
      {"", false},
      {".", false},
      {"..", false},
      {"icons/a.png", false},
      {"a:b.png", false},
      {"a\\b.png", false},
      {"a.png.", false},
      {"a.png ", false},
      {std::string("a\0.png", 6), false},
      {"a\x1F.png", false},
      {"a\x7F.png", false},
      {"a\xC2\x80.png", false},  // U+0080
      {"a\xC2\x9F.png", false},  // U+009F
      {"a\xFF.png", false},      // not UTF-8
      {"a\xC0\xAF.png", false},  // overlong "/"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(custom({entry(c.name)})), c.ok ? "" : kBadFileName);
  }
}

TEST(ValidateDelivery, DimensionLimits) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool ok;
  };
  // Two limits apply. 8192 x 3906 is 31,997,952 pixels and passes; one more row gives 32,006,144
  // and fails although both sides are in range. 65536 x 65536 is 2^32, which would be 0 in 32
  // bits, so the area alone couldn't be relied on there.
  const Case cases[] = {
      {8192, 3906, true},        {3906, 8192, true}, {1, 1, true},   {1, 8192, true}, {8192, 3907, false},
      {8193, 1, false},          {1, 8193, false},   {0, 16, false}, {16, 0, false},  {65536, 65536, false},
      {4'294'967'295u, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(outcome(custom({entry("a.png", c.width, c.height)})), c.ok ? "" : kBadDimensions);
  }
}

TEST(ValidateDelivery, ReservedBundleNamesInAnyCase) {
  // One entry is enough to clash, since these names are taken before the list is looked at. The
  // dark names are taken even though no variant is switched on here.
  const std::string_view reserved[] = {
      "ZEVODON.ICO",        "Site.WebManifest",        "zevodon.png",
      "zevodon.svg",        "zevodon-preview.html",    "zevodon-integration.html",
      "zevodon-dark.png",   "zevodon-dark.ico",        "zevodon-dark.svg",
      "zevodon-source.png", "zevodon-source-dark.png", "BrowserConfig.XML",
  };
  for (const auto name : reserved) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(custom({entry(std::string(name))})), kDuplicate);
  }
  // Being close to a reserved name is no clash: neither this extension nor the light form is
  // taken.
  EXPECT_EQ(outcome(custom({entry("zevodon.jpg"), entry("zevodon-light.png")})), "");
}

TEST(ValidateDelivery, NamesClashAfterLowerCasingAndDecomposition) {
  struct Case {
    std::string_view what;
    std::string first;
    std::string second;
    bool clash;
  };
  // Names are compared in lower case and with accents split off, so U+00E9 equals an e followed by
  // U+0301. The decomposition is canonical only: the ligature U+FB01 is not taken apart and stays
  // different from "fi".
  const Case cases[] = {
      {"letter case", "Icon.png", "icon.png", true},
      {"composed and decomposed", "\xC3\xA9.png", "e\xCC\x81.png", true},
      {"capital composed and decomposed", "\xC3\x89.png", "e\xCC\x81.png", true},
      {"compatibility ligature", "\xEF\xAC\x81.png", "fi.png", false},
      {"different names", "a.png", "b.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(custom({entry(c.first), entry(c.second)})), c.clash ? kDuplicate : "");
  }
}

TEST(ValidateDelivery, BackgroundVariantNamesTakePartInTheSet) {
  struct Case {
    std::string_view what;
    bool light;
    bool dark;
    std::vector<ZevodonSize> sizes;
    bool clash;
  };
  // With a variant on, each entry claims a second name: a.png also takes a-dark.png. The order of
  // the entries makes no difference, as the second case shows. A name without an extension gains
  // .png, so "a" claims a-dark.png and "zevodon" claims zevodon-dark.png, which is reserved. With
  // only the light variant on, a-dark.png is an ordinary name.
  const Case cases[] = {
      {"dark variant of an entry", false, true, {entry("a.png"), entry("a-dark.png")}, true},
      {"dark variant, later entry first", false, true, {entry("A-Dark.png"), entry("a.png")}, true},
      {"variants off", false, false, {entry("a.png"), entry("a-dark.png")}, false},
      {"light variant of an entry", true, false, {entry("a.png"), entry("a-light.png")}, true},
      {"only light on", true, false, {entry("a.png"), entry("a-dark.png")}, false},
      {"variant of an extensionless name", false, true, {entry("a"), entry("a-dark.png")}, true},
      {"variant hits a reserved name", false, true, {entry("zevodon")}, true},
      {"both variants, distinct names", true, true, {entry("a.png"), entry("b.png")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = custom(c.sizes);
    config.light_variant = c.light;
    config.dark_variant = c.dark;
    EXPECT_EQ(outcome(config), c.clash ? kDuplicate : "");
  }
}

TEST(ValidateDelivery, PixelBudgetCountsVariants) {
  // Eight entries of 32,000,000 pixels are exactly the budget.
  std::vector<ZevodonSize> eight;
  // Each image is at its own limit of 32 million pixels and within the side limit, so only the
  // total can fail.
  for (int i = 0; i < 8; ++i) eight.push_back(entry(std::to_string(i) + ".png", 8000, 4000));
  EXPECT_EQ(outcome(custom(eight)), "");

  // Four entries with one variant each count as eight images, again exactly 256 million.
  auto four_with_dark = custom({eight.begin(), eight.begin() + 4});
  four_with_dark.dark_variant = true;
  EXPECT_EQ(outcome(four_with_dark), "");

  // Both variants triple the count: 3 x 3 x 32 million is 288 million.
  auto three_with_both = custom({eight.begin(), eight.begin() + 3});
  three_with_both.light_variant = three_with_both.dark_variant = true;
  EXPECT_EQ(outcome(three_with_both), kTooManyPixels);

  // The light variant costs as much as the dark one: 5 x 2 x 32 million is 320 million.
  auto five_with_light = custom({eight.begin(), eight.begin() + 5});
  five_with_light.light_variant = true;
  EXPECT_EQ(outcome(five_with_light), kTooManyPixels);
}

TEST(ValidateDelivery, PixelTotalDoesNotWrapAt32Bits) {
  // 134 × 32,000,000 + 7,000,000 = 2^32 + 32,704: a 32-bit total would wrap to a tiny value.
  std::vector<ZevodonSize> sizes;
  // The 135 entries are fewer than 256 and individually valid, so no earlier rule can answer in
  // place of the total.
  for (int i = 0; i < 134; ++i) sizes.push_back(entry(std::to_string(i) + ".png", 8000, 4000));
  sizes.push_back(entry("last.png", 3500, 2000));
  EXPECT_EQ(outcome(custom(sizes)), kTooManyPixels);
}

TEST(ConfigEnums, VariantNames) {
  // The names must match the enumerators letter for letter. A new enumerator needs a row of its
  // own here, as nothing makes the table complete by itself.
  const std::pair<ProcessingMode, std::string_view> modes[] = {{ProcessingMode::Auto, "Auto"},
                                                               {ProcessingMode::Crop, "Crop"},
                                                               {ProcessingMode::Fit, "Fit"},
                                                               {ProcessingMode::Stretch, "Stretch"},
                                                               {ProcessingMode::Maskable, "Maskable"}};
  for (const auto& [mode, name] : modes) EXPECT_EQ(variant_name(mode), name);

  const std::pair<CropPosition, std::string_view> positions[] = {{CropPosition::Center, "Center"},
                                                                 {CropPosition::Top, "Top"},
                                                                 {CropPosition::Bottom, "Bottom"},
                                                                 {CropPosition::Left, "Left"},
                                                                 {CropPosition::Right, "Right"},
                                                                 {CropPosition::TopLeft, "TopLeft"},
                                                                 {CropPosition::TopRight, "TopRight"},
                                                                 {CropPosition::BottomLeft, "BottomLeft"},
                                                                 {CropPosition::BottomRight, "BottomRight"}};
  for (const auto& [position, name] : positions) EXPECT_EQ(variant_name(position), name);
}

}  // namespace
}  // namespace tessel::core
