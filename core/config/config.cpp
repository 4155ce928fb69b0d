/*
 * Decides whether a configuration can be delivered and answers questions derived from it.
 * validate_delivery checks the scalar settings first, then walks the icon list from get_sizes,
 * gathering the output names in one set and adding up pixels, and returns the first error it
 * meets. required_svg_short_side reads the same list, so a custom catalogue affects both.
 */
#include "config/config.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "config/output_plan.h"

namespace tessel::core {
namespace {

constexpr std::size_t kMaxCatalogueEntries = 256;
constexpr std::uint32_t kMaxSide = 8192;
// Tighter than the side limit alone: 8192 x 8192 would be 67,108,864 pixels, while 8192 x 3906
// just fits with 31,997,952.
constexpr std::uint64_t kMaxEntryPixels = 32'000'000;
constexpr std::uint64_t kMaxTotalPixels = 256'000'000;
constexpr std::uint32_t kMinSvgShortSide = 512;

// The limits are written out in these messages, so a changed limit needs its message changed too.
constexpr std::string_view kBadBrightness = "SVG dark brightness requires SVG output and a finite factor from 0.1 to 4";
constexpr std::string_view kBadPadding = "Padding must be from 0 to 40 percent";
constexpr std::string_view kTooManyEntries = "The catalogue cannot contain more than 256 sizes";
constexpr std::string_view kNotPng =
    "Custom sizes support PNG only; select ICO in output_formats for the standard zevodon.ico bundle";
constexpr std::string_view kBadFileName =
    "Output filenames must be single, non-empty path components without separators or controls";
constexpr std::string_view kBadDimensions =
    "Output dimensions must be 1\u20138192 pixels per side and at most 32 million pixels";
constexpr std::string_view kTooManyPixels = "The catalogue exceeds 256 million output pixels, including variants";

std::unexpected<ZevodonError> fail(std::string_view message) { return std::unexpected(output_plan::invalid(message)); }

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A name that lands directly in the output directory, on any file system: no separators, no
// controls, no trailing dot or space (which some file systems silently drop), and well-formed UTF-8.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
  // The loop below walks the name with a signed 32-bit offset, which couldn't reach the end of a
  // longer one.
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    // U8_NEXT has already moved i past the character, and it sets c negative for ill-formed UTF-8.
    if (c < 0 || is_control(c) || c == '/' || c == ':' || c == '\\') return false;
  }
  return true;
}

bool has_deliverable_dimensions(const ZevodonSize& size) {
  return size.width >= 1 && size.height >= 1 && std::max(size.width, size.height) <= kMaxSide &&
         std::uint64_t{size.width} * size.height <= kMaxEntryPixels;
}

}  // namespace

std::string_view variant_name(ProcessingMode mode) {
  // Without a default case, a compiler can warn about an enumerator that has no name here. The
  // value must be one of the enumerators, as reaching std::unreachable is undefined behaviour.
  switch (mode) {
    case ProcessingMode::Auto: return "Auto";
    case ProcessingMode::Crop: return "Crop";
    case ProcessingMode::Fit: return "Fit";
    case ProcessingMode::Stretch: return "Stretch";
    case ProcessingMode::Maskable: return "Maskable";
  }
  std::unreachable();
}

std::string_view variant_name(CropPosition position) {
  switch (position) {
    case CropPosition::Center: return "Center";
    case CropPosition::Top: return "Top";
    case CropPosition::Bottom: return "Bottom";
    case CropPosition::Left: return "Left";
    case CropPosition::Right: return "Right";
    case CropPosition::TopLeft: return "TopLeft";
    case CropPosition::TopRight: return "TopRight";
    case CropPosition::BottomLeft: return "BottomLeft";
    case CropPosition::BottomRight: return "BottomRight";
  }
  std::unreachable();
}

std::vector<ZevodonSize> ZevodonConfig::get_sizes() const {
  // A custom list replaces the built-in one instead of adding to it, even when it is empty.
  return custom_sizes ? *custom_sizes : built_in_catalogue(catalogue);
}

std::uint32_t ZevodonConfig::required_svg_short_side() const {
  // Starting from the minimum means that small or empty lists still need 512; the complete
  // built-in catalogue needs 1200, the width of og-image.png.
  std::uint32_t side = kMinSvgShortSide;
  for (const auto& size : get_sizes()) side = std::max({side, size.width, size.height});
  return side;
}

std::expected<void, ZevodonError> ZevodonConfig::validate_delivery() const {
  if (svg_dark_brightness) {
    const float factor = *svg_dark_brightness;
    // NaN makes both range comparisons false, so without the isfinite test it would pass.
    if (!std::isfinite(factor) || !svg_output || factor < 0.1f || factor > 4.0f) return fail(kBadBrightness);
  }
  if (!std::isfinite(padding) || padding < 0.0f || padding > 0.4f) return fail(kBadPadding);

  const auto sizes = get_sizes();
  if (sizes.size() > kMaxCatalogueEntries) return fail(kTooManyEntries);

  output_plan::NameSet names;
  // Reserved names enter the set first, so entries and their variants are held against them as
  // well as against each other.
  for (const auto reserved : output_plan::kReservedNames) {
    if (auto inserted = output_plan::insert_name(names, reserved); !inserted) return inserted;
  }
  const std::pair<bool, std::string_view> variants[] = {{light_variant, "light"}, {dark_variant, "dark"}};
  // An entry counts once for itself and once per enabled variant: with both, a 1024 x 1024 icon
  // adds 3,145,728 pixels.
  const std::uint64_t copies = 1 + std::uint64_t{light_variant} + std::uint64_t{dark_variant};
  // The sum needs 64 bits: 256 entries of 32 million pixels in 3 copies come to 24,576,000,000.
  std::uint64_t total_pixels = 0;
  for (const auto& size : sizes) {
    if (size.format != OutputFormat::Png) return fail(kNotPng);
    if (!is_plain_file_name(size.name)) return fail(kBadFileName);
    if (!has_deliverable_dimensions(size)) return fail(kBadDimensions);
    if (auto inserted = output_plan::insert_name(names, size.name); !inserted) return inserted;
    for (const auto& [enabled, word] : variants) {
      if (!enabled) continue;
      const auto path = output_plan::variant_path(size.name, word);
      if (!path) return std::unexpected(path.error());
      if (auto inserted = output_plan::insert_name(names, path->filename().native()); !inserted) return inserted;
    }
    total_pixels += std::uint64_t{size.width} * size.height * copies;
  }
  if (total_pixels > kMaxTotalPixels) return fail(kTooManyPixels);
  return {};
}

}  // namespace tessel::core
