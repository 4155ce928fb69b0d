/*
 * Holds the built-in icon list as a compile-time table and copies the part a level asks for into
 * ZevodonSize values. built_in_catalogue walks the rows from the top and stops at the first one
 * above the level, so it depends on the rows staying grouped by rising tier. The table itself is
 * not handed out: callers get strings of their own and may change them.
 */
#include "config/catalogue.h"

#include <array>

namespace tessel::core {
namespace {

// The rows fill these fields by position, in an order that differs from ZevodonSize's, where the
// description comes second. The array's length is fixed too: a row removed without lowering the
// count leaves an empty row at the end, which the highest level would then return.
struct Row {
  std::string_view name;
  std::uint32_t width;
  std::uint32_t height;
  std::string_view description;
  Platform platform;
  // False in the Apple and Social rows, true in the others.
  bool transparent;
  // Compared with the numeric value of CatalogueLevel, from 0 for Essential to 3 for Complete.
  std::uint8_t tier;
};

using enum Platform;

// Rows are grouped by tier, so every level is a prefix of the table.
constexpr std::array<Row, 36> kRows{{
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
}};

}  // namespace

// Matches anywhere in the name, so "my-maskable-icon.png" counts and "icon-Maskable.png" doesn't;
// the platform plays no part.
bool ZevodonSize::is_maskable(std::string_view name) { return name.contains("-maskable"); }

std::vector<ZevodonSize> built_in_catalogue(CatalogueLevel level) {
  const auto highest_tier = static_cast<std::uint8_t>(level);
  std::vector<ZevodonSize> sizes;
  for (const Row& row : kRows) {
    // Standard has the value 1, so the loop takes the 6 rows of tier 0 and the 14 of tier 1, then
    // stops at the first row of tier 2 with 20 entries. A row of a lower tier placed after that
    // point would be missed.
    if (row.tier > highest_tier) break;
    sizes.push_back({.name = std::string(row.name),
                     .description = std::string(row.description),
                     .width = row.width,
                     .height = row.height,
                     .format = OutputFormat::Png,
                     .transparent = row.transparent,
                     .tier = row.tier,
                     .platform = row.platform});
  }
  return sizes;
}

}  // namespace tessel::core
