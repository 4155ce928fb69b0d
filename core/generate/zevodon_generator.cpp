/*
 * Turns a configuration and a source file into a plan of outputs. create checks the settings and
 * the output directory before handing out a generator; prepare_artwork then loads a source and
 * lists its PNG tasks, the outputs it is too small for and its ICO sizes. Loading treats rasters
 * and SVGs differently but ends in one LoadedSource, so the planning works from a decoded image
 * either way. The small helpers at the end record finished and failed files in a GenerationResult.
 */
#include "generate/zevodon_generator.h"

#include <algorithm>
#include <system_error>

#include "config/output_plan.h"
#include "encode/svg_output.h"
#include "input/raster_input.h"
#include "input/source_file.h"
#include "output/output_manager.h"
#include "svg/parent_load.h"

namespace tessel::core {
namespace {

constexpr RgbColour kWhite{255, 255, 255};
constexpr RgbColour kDarkGrey{18, 18, 18};
// Limit for both artworks of a pair together; a total of exactly this many is still accepted.
constexpr std::uint64_t kMaxPairedPixels = 256'000'000;
// Kept ascending, because ico_sizes is filled in this order and is promised to be ascending.
constexpr std::uint32_t kIcoCandidates[] = {16, 32, 48, 64};

// Keeps padding between 0 and 0.4: 0.5 becomes 0.4 and -0.1 becomes 0.
float clamped_padding(float padding) { return std::clamp(padding, 0.0f, 0.4f); }

// The configured colour for an entry: maskable entries never fall back to the Apple colour.
std::optional<RgbColour> entry_colour(const ZevodonConfig& config, const ZevodonSize& size) {
  // Tested before the platform, so a maskable entry for Apple takes the maskable colour.
  if (ZevodonSize::is_maskable(size.name))
    return config.maskable_background ? config.maskable_background : config.background;
  if (size.platform == Platform::Apple) return config.apple_background ? config.apple_background : config.background;
  return config.background;
}

// A configured colour wins even for a transparent entry. Without one, transparent entries stay
// unfilled and the others get white, or dark grey for dark artwork.
Background main_background(const ZevodonConfig& config, const ZevodonSize& size, bool dark) {
  if (auto colour = entry_colour(config, size)) return *colour;
  if (size.transparent) return std::monostate{};
  return dark ? kDarkGrey : kWhite;
}

}  // namespace

// What load_source hands to prepare_artwork, which moves the parts into an Artwork.
struct ZevodonGenerator::LoadedSource {
  Image image;
  bool vector = false;
  // The served zevodon.svg, when asked for, or why it could not be made.
  std::optional<std::expected<std::string, ZevodonError>> svg;
  std::optional<std::string> warning;
};

std::expected<ZevodonGenerator::LoadedSource, ZevodonError> ZevodonGenerator::load_source(
    const std::filesystem::path& source) const {
  if (!is_svg_path(source)) {
    auto image = load_image(source, settings_);
    if (!image) return std::unexpected(image.error());
    return LoadedSource{std::move(*image), false, std::nullopt, std::nullopt};
  }
  // An SVG is drawn once, with the short side the configuration calls for; the outputs are later
  // made from that raster.
  auto drawing = load_svg_artwork(source, settings_, config_.required_svg_short_side(), config_.svg_output);
  if (!drawing) return std::unexpected(drawing.error());
  // Only the image and the warning are moved out; the drawing's markup, width and height are still
  // read below.
  LoadedSource loaded{std::move(drawing->image), true, std::nullopt, std::move(drawing->warning)};
  // Failed markup is stored, not returned: the source still loads, its PNGs can be made, and only
  // zevodon.svg fails.
  if (drawing->markup) {
    const auto& markup = *drawing->markup;
    loaded.svg = markup ? std::expected<std::string, ZevodonError>(
                              svg_output::document(config_, *markup, drawing->width, drawing->height))
                        : std::unexpected(markup.error());
  }
  return loaded;
}

ZevodonGenerator::ZevodonGenerator(ZevodonConfig config, ImageProcessor settings, std::filesystem::path output_dir)
    : config_(std::move(config)),
      settings_(settings),
      output_dir_(std::move(output_dir)),
      start_(std::chrono::steady_clock::now()) {}

std::expected<ZevodonGenerator, ZevodonError> ZevodonGenerator::create(ZevodonConfig config,
                                                                       std::filesystem::path output_dir) {
  ImageProcessor settings;
  // Padding must be read before the next statement moves the config away.
  settings.padding = clamped_padding(config.padding);
  ZevodonGenerator generator(std::move(config), settings, std::move(output_dir));
  // The checks read the generator's own members, since both arguments have been moved from by now.
  // A generator that fails either check never reaches the caller.
  if (auto valid = generator.config_.validate_delivery(); !valid) return std::unexpected(valid.error());
  if (auto safe = output_manager::ensure_directory_has_no_symlinks(generator.output_dir_); !safe)
    return std::unexpected(safe.error());
  return generator;
}

// Checks that apply only when light and dark artwork are given together; a single artwork passes
// at once.
std::expected<void, ZevodonError> ZevodonGenerator::validate_pair(const ZevodonConfig& config, bool paired) {
  if (!paired) return {};
  if (config.light_variant || config.dark_variant)
    return std::unexpected(
        ZevodonError::invalid_option("Paired artwork cannot be combined with library background variants"));
  if (config.svg_dark_brightness)
    return std::unexpected(
        ZevodonError::invalid_option("Paired dark artwork replaces --svg-dark-brightness; use one approach, not both"));
  std::uint64_t pixels = 0;
  // Each size counts twice, once per artwork, so a 512 × 512 entry adds 524,288. Widening to 64
  // bits before multiplying keeps large sizes from overflowing.
  for (const auto& size : config.get_sizes()) pixels += std::uint64_t{size.width} * size.height * 2;
  if (pixels > kMaxPairedPixels)
    return std::unexpected(ZevodonError::invalid_option("Paired artwork exceeds 256 million output pixels"));
  return {};
}

// Loads the source and plans its outputs without writing anything. An error returned from here
// gives up the whole artwork, whereas an output the source is too small for is only listed as
// skipped.
std::expected<Artwork, ZevodonError> ZevodonGenerator::prepare_artwork(const std::filesystem::path& source, bool dark,
                                                                       const std::filesystem::path& output_dir) const {
  auto loaded = load_source(source);
  if (!loaded) return std::unexpected(loaded.error());
  const bool vector = loaded->vector;
  Artwork artwork;
  artwork.image = std::move(loaded->image);
  artwork.source = source;
  artwork.vector = vector;
  artwork.dark = dark;
  artwork.warning = std::move(loaded->warning);
  if (config_.svg_output) {
    // Whether the source is a vector is known only after loading, so this option is checked here
    // and not in create.
    if (!vector)
      return std::unexpected(ZevodonError::invalid_option(
          "--svg-output needs an SVG or SVGZ source — Tessel doesn't turn rasters into vectors"));
    artwork.svg = std::move(loaded->svg);
  }

  // Read from the artwork, because the loaded image has already been moved into it.
  const std::uint32_t source_width = artwork.image.width();
  const std::uint32_t source_height = artwork.image.height();
  for (const ZevodonSize& size : config_.get_sizes()) {
    if (size.format != OutputFormat::Png) continue;
    // Maskable entries always use their own mode, whatever the configuration says, and the
    // upscaling check must judge them by that same mode.
    const ProcessingMode mode = ZevodonSize::is_maskable(size.name) ? ProcessingMode::Maskable : config_.mode;
    const auto path = output_dir / artwork::filename(size.name, dark);
    if (!config_.allow_upscaling && ImageProcessor::requires_upscaling(source_width, source_height, size.width,
                                                                       size.height, mode, settings_.padding)) {
      artwork.skipped.push_back(path);
      // Leaving here also drops the entry's light and dark variants, which would need the same
      // enlargement; only the main path is listed as skipped.
      continue;
    }
    artwork.tasks.push_back({size, path, main_background(config_, size, dark)});
    const struct {
      bool on;
      std::string_view variant;
      RgbColour colour;
    } variants[] = {{config_.light_variant, "light", kWhite}, {config_.dark_variant, "dark", kDarkGrey}};
    // Variants repeat the entry at a path of their own on fixed white or dark grey, ignoring the
    // configured colours.
    for (const auto& variant : variants) {
      if (!variant.on) continue;
      auto variant_path = output_plan::variant_path(path, variant.variant);
      if (!variant_path) return std::unexpected(variant_path.error());
      artwork.tasks.push_back({size, *variant_path, variant.colour});
    }
  }

  if (std::ranges::find(config_.output_formats, OutputFormat::Ico) != config_.output_formats.end()) {
    for (std::uint32_t side : kIcoCandidates) {
      // Sizes that would need enlarging are dropped one by one. If none remains the list stays
      // empty, which means no ICO, and nothing is added to skipped.
      if (config_.allow_upscaling ||
          !ImageProcessor::requires_upscaling(source_width, source_height, side, side, config_.mode, settings_.padding))
        artwork.ico_sizes.push_back(side);
    }
  }
  return artwork;
}

// Success leaves the result untouched; a failure is kept as its path and display text, so the
// caller can carry on with other files.
void ZevodonGenerator::collect_failure(const std::filesystem::path& path,
                                       const std::expected<void, ZevodonError>& outcome, GenerationResult& result) {
  if (!outcome) result.failed.push_back({path, outcome.error().display()});
}

std::expected<void, ZevodonError> ZevodonGenerator::write_extra(bool overwrite, const OutputDirectory& dir,
                                                                std::string_view name,
                                                                std::span<const std::uint8_t> bytes,
                                                                GenerationResult& result) {
  if (auto written = output_manager::write_file_safely(dir, name, bytes, overwrite); !written)
    return std::unexpected(written.error());
  // The totals change only after a successful write, so a failed one is neither counted nor listed
  // as written. The caller records the returned error.
  result.bytes_written += bytes.size();
  result.written.push_back(dir.path_of(name));
  return {};
}

}  // namespace tessel::core
