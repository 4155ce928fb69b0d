// config.h: what one generation run produces, and the check that it can be delivered safely.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalogue.h"
#include "config/colour.h"
#include "config/public_path.h"
#include "error.h"

namespace tessel::core {

// `Maskable` is never configured: the pipeline picks it for every maskable catalogue entry.
enum class ProcessingMode { Auto, Crop, Fit, Stretch, Maskable };

enum class CropPosition { Center, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

// Corner treatment of outputs that have a background.
enum class BackgroundShape { Square, Rounded, Circle };

// The enumerator's name as written in code ("Auto", "TopLeft", ...).
std::string_view variant_name(ProcessingMode mode);
std::string_view variant_name(CropPosition position);

struct ZevodonConfig {
  std::vector<OutputFormat> output_formats{OutputFormat::Png, OutputFormat::Ico};
  // Replaces the built-in catalogue when present.
  std::optional<std::vector<ZevodonSize>> custom_sizes;
  std::optional<PublicPath> public_path;
  // Brightness factor of the dark-theme filter inside zevodon.svg.
  std::optional<float> svg_dark_brightness;
  std::optional<RgbColour> background;
  std::optional<RgbColour> apple_background;
  std::optional<RgbColour> maskable_background;
  // Transparent margin per side as a fraction of the output side.
  float padding = 0.0f;
  // Library-only background variants, {stem}-light.{ext} on white and {stem}-dark.{ext} on #121212.
  bool light_variant = false;
  bool dark_variant = false;
  bool manifest_files = true;
  bool allow_upscaling = false;
  bool overwrite = false;
  bool preview = false;
  bool svg_output = false;
  CatalogueLevel catalogue = CatalogueLevel::Complete;
  std::optional<BackgroundShape> shape;
  ProcessingMode mode = ProcessingMode::Auto;
  CropPosition crop_position = CropPosition::Center;

  // Succeeds when every option is in range and every file the configuration can name is distinct
  // from every other and from the reserved bundle names, compared as a case- and
  // normalisation-insensitive file system would.
  std::expected<void, ZevodonError> validate_delivery() const;

  // A fresh list: a copy of `custom_sizes` when present, else the built-in catalogue at `catalogue`.
  std::vector<ZevodonSize> get_sizes() const;

  // The short side SVG sources are rasterised at: at least 512, else the largest catalogue side.
  std::uint32_t required_svg_short_side() const;

  // Where a page finds the file: the public path (or the site root), "/" and the encoded name.
  // Not escaped for markup.
  std::string asset_url(std::string_view file_name) const;
};

}  // namespace tessel::core
