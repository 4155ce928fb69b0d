/*
 * Pins down the built-in table of output sizes and the rules for choosing from it. The complete
 * table is compared row by row, and each lower level is then shown to be its leading part, so
 * order matters as much as content. The remaining tests cover custom sizes, which replace the
 * table, the independence of returned lists, the maskable name test and the SVG size worked out
 * from the chosen entries. Most configurations come from at_level, which changes nothing but the
 * level.
 */
#include "config/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"

namespace tessel::core {
namespace {

ZevodonConfig at_level(CatalogueLevel level) {
  ZevodonConfig config;
  config.catalogue = level;
  return config;
}

TEST(Catalogue, CompleteTableInOrder) {
  struct Row {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
    std::string_view description;
    Platform platform;
    bool transparent;
    int tier;
  };
  using enum Platform;
  // The rows stand in the order get_sizes must return, with tiers rising from 0 to 3. A new size
  // belongs at the end of its tier's block or inside it; anywhere else the lower levels would stop
  // being prefixes.
  const Row want[] = {
      {"zevodon-16x16.png", 16, 16, "Browser tab icon", Browser, true, 0},
      {"zevodon-32x32.png", 32, 32, "High-DPI browser tabs", Browser, true, 0},
      {"zevodon-48x48.png", 48, 48, "Windows shortcut icon", Windows, true, 0},
      {"apple-touch-icon.png", 180, 180, "iOS Safari bookmark icon", Apple, false, 0},
      {"android-chrome-192x192.png", 192, 192, "Android Chrome home screen", Android, true, 0},
      {"android-chrome-512x512.png", 512, 512, "Android Chrome splash screen", Android, true, 0},
      {"apple-touch-icon-57x57.png", 57, 57, "iPhone legacy", Apple, false, 1},
      {"apple-touch-icon-60x60.png", 60, 60, "iPhone iOS 7+", Apple, false, 1},
      {"apple-touch-icon-72x72.png", 72, 72, "iPad legacy", Apple, false, 1},
      {"apple-touch-icon-76x76.png", 76, 76, "iPad iOS 7+", Apple, false, 1},
      {"apple-touch-icon-114x114.png", 114, 114, "iPhone Retina", Apple, false, 1},
      {"apple-touch-icon-120x120.png", 120, 120, "iPhone Retina iOS 7+", Apple, false, 1},
      {"apple-touch-icon-144x144.png", 144, 144, "iPad Retina", Apple, false, 1},
      {"apple-touch-icon-152x152.png", 152, 152, "iPad Retina iOS 7+", Apple, false, 1},
      {"apple-touch-icon-167x167.png", 167, 167, "iPad Pro", Apple, false, 1},
      {"mstile-70x70.png", 70, 70, "Small tile (Windows 8)", Windows, true, 1},
      {"mstile-144x144.png", 144, 144, "Medium tile (Windows 8)", Windows, true, 1},
      {"mstile-150x150.png", 150, 150, "Medium tile (Windows 10+)", Windows, true, 1},
      {"mstile-310x150.png", 310, 150, "Wide tile", Windows, true, 1},
      {"mstile-310x310.png", 310, 310, "Large tile", Windows, true, 1},
      {"android-chrome-72x72.png", 72, 72, "PWA minimum", Pwa, true, 2},
      {"android-chrome-96x96.png", 96, 96, "PWA medium", Pwa, true, 2},
      {"android-chrome-128x128.png", 128, 128, "Chrome Web Store", Pwa, true, 2},
      {"android-chrome-384x384.png", 384, 384, "PWA alternative", Pwa, true, 2},
      {"android-chrome-192x192-maskable.png", 192, 192, "Maskable PWA icon", Pwa, true, 2},
      {"android-chrome-512x512-maskable.png", 512, 512, "Maskable PWA splash icon", Pwa, true, 2},
      {"zevodon-64x64.png", 64, 64, "High-DPI zevodon", Browser, true, 2},
      {"zevodon-128x128.png", 128, 128, "High-DPI zevodon", Browser, true, 2},
      {"zevodon-192x192.png", 192, 192, "High-DPI zevodon", Browser, true, 2},
      {"og-image.png", 1200, 630, "Open Graph (Facebook, LinkedIn)", Social, false, 3},
      {"twitter-large.png", 1200, 675, "Twitter large card", Social, false, 3},
      {"twitter-small.png", 280, 150, "Twitter small card", Social, false, 3},
      {"social-square.png", 1200, 1200, "Square social preview", Social, false, 3},
      {"zevodon-256x256.png", 256, 256, "Extra-large zevodon", Browser, true, 3},
      {"zevodon-512x512.png", 512, 512, "Extra-large zevodon", Browser, true, 3},
      {"zevodon-1024x1024.png", 1024, 1024, "Ultra-high-DPI zevodon", Browser, true, 3},
  };
  const auto got = at_level(CatalogueLevel::Complete).get_sizes();
  // Has to be fatal, because the loop uses the same index for both lists and would read past the
  // end of want if got were longer.
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    // Builds the whole struct so that one comparison covers every field listed. The format is
    // filled in here because it is PNG for the entire table.
    const ZevodonSize expected{.name = std::string(want[i].name),
                               .description = std::string(want[i].description),
                               .width = want[i].width,
                               .height = want[i].height,
                               .format = OutputFormat::Png,
                               .transparent = want[i].transparent,
                               .tier = static_cast<std::uint8_t>(want[i].tier),
                               .platform = want[i].platform};
    EXPECT_EQ(got[i], expected);
  }
}

TEST(Catalogue, EachLevelIsAPrefixOfTheCompleteTable) {
  struct Case {
    CatalogueLevel level;
    std::size_t count;
    std::string_view last;
  };
  // The counts add up tier by tier: 6 entries of tier 0, then 14, 9 and 7 more, giving 6, 20, 29
  // and 36. Adding a size to a tier raises the count of its level and of those above it, and may
  // change the last name.
  const Case cases[] = {{CatalogueLevel::Essential, 6, "android-chrome-512x512.png"},
                        {CatalogueLevel::Standard, 20, "mstile-310x310.png"},
                        {CatalogueLevel::Extended, 29, "zevodon-192x192.png"},
                        {CatalogueLevel::Complete, 36, "zevodon-1024x1024.png"}};
  const auto complete = at_level(CatalogueLevel::Complete).get_sizes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto sizes = at_level(c.level).get_sizes();
    ASSERT_EQ(sizes.size(), c.count);
    EXPECT_EQ(sizes.front().name, "zevodon-16x16.png");
    EXPECT_EQ(sizes.back().name, c.last);
    // This form of std::equal takes no end for the second list, so complete must be at least as
    // long as sizes; the fatal count check above keeps it to 36 at most.
    EXPECT_TRUE(std::equal(sizes.begin(), sizes.end(), complete.begin()));
  }
}

TEST(Catalogue, NoMaskableEntryBelowExtended) {
  const auto standard = at_level(CatalogueLevel::Standard).get_sizes();
  EXPECT_TRUE(std::none_of(standard.begin(), standard.end(),
                           [](const ZevodonSize& size) { return ZevodonSize::is_maskable(size.name); }));
  // The two are the 192 and 512 pixel entries of tier 2, the first tier that Extended adds to
  // Standard.
  const auto extended = at_level(CatalogueLevel::Extended).get_sizes();
  EXPECT_EQ(std::count_if(extended.begin(), extended.end(),
                          [](const ZevodonSize& size) { return ZevodonSize::is_maskable(size.name); }),
            2);
}

TEST(Catalogue, CustomSizesWinOverTheLevel) {
  auto config = at_level(CatalogueLevel::Essential);
  // The list is built to show any interference: it isn't sorted by name, holds a tier 3 entry
  // under the Essential level and includes an ICO entry. All of it must come back as given, since
  // refusing a format is left to validate_delivery.
  const std::vector<ZevodonSize> custom{
      {.name = "b.png", .description = "second", .width = 300, .height = 20, .tier = 3},
      {.name = "a.png", .description = "first", .width = 7, .height = 9, .format = OutputFormat::Ico},
  };
  config.custom_sizes = custom;
  EXPECT_EQ(config.get_sizes(), custom);

  // An empty list is still a list that was set, so it gives no sizes at all; falling back to the
  // level would be wrong here. Only an unset custom_sizes selects the table.
  config.custom_sizes = std::vector<ZevodonSize>{};
  EXPECT_TRUE(config.get_sizes().empty());
}

TEST(Catalogue, EveryCallReturnsAFreshList) {
  const auto config = at_level(CatalogueLevel::Complete);
  auto first = config.get_sizes();
  // Renames the first entry and removes the last, so that a table shared between calls would show
  // up in both the name and the count of the second list.
  first.front().name = "changed.png";
  first.pop_back();
  const auto second = config.get_sizes();
  EXPECT_EQ(second.size(), 36u);
  EXPECT_EQ(second.front().name, "zevodon-16x16.png");
}

TEST(Catalogue, IsMaskableMatchesTheExactSubstring) {
  // The match includes the hyphen and respects case, so "maskable.png" fails for want of the
  // hyphen and "-Maskable" for its capital.
  const std::pair<std::string_view, bool> cases[] = {
      {"android-chrome-192x192-maskable.png", true},  {"my-maskable-icon.png", true},        {"maskable.png", false},
      {"android-chrome-192x192-Maskable.png", false}, {"android-chrome-192x192.png", false},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZevodonSize::is_maskable(name), want);
  }
}

TEST(Catalogue, RequiredSvgShortSide) {
  struct Case {
    std::string_view what;
    ZevodonConfig config;
    std::uint32_t want;
  };
  // Sets only the custom list and leaves the rest at the defaults of the struct, so the level
  // plays no part in these cases.
  auto custom = [](std::vector<ZevodonSize> sizes) {
    ZevodonConfig config;
    config.custom_sizes = std::move(sizes);
    return config;
  };
  // The answer is the longest side found in any entry, but at least 512. So 2000 x 100 asks for
  // 2000 although its short side is 100, a list whose longest side is 300 is raised to 512, and an
  // empty list gives 512 as well. The complete table reaches 1200 through its social images.
  const Case cases[] = {
      {"complete", at_level(CatalogueLevel::Complete), 1200},
      {"extended", at_level(CatalogueLevel::Extended), 512},
      {"standard", at_level(CatalogueLevel::Standard), 512},
      {"essential", at_level(CatalogueLevel::Essential), 512},
      {"custom up to 300", custom({{.name = "a.png", .description = "d", .width = 300, .height = 20}}), 512},
      {"custom wide", custom({{.name = "a.png", .description = "d", .width = 2000, .height = 100}}), 2000},
      {"custom tall",
       custom({{.name = "a.png", .description = "d", .width = 10, .height = 16},
               {.name = "b.png", .description = "d", .width = 1, .height = 700}}),
       700},
      {"empty custom", custom({}), 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.config.required_svg_short_side(), c.want);
  }
}

}  // namespace
}  // namespace tessel::core
