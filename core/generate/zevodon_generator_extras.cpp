// write_artwork_extras: the extras of each artwork, zevodon.ico, zevodon.png, zevodon.svg and the
// preview's source copy, each made by its own function and written through write_extra.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "config/output_plan.h"
#include "encode/ico.h"
#include "encode/png.h"
#include "generate/zevodon_generator.h"
#include "pixels/resize.h"

namespace tessel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An extra's bytes, with the pixel size the preview shows for an image (0 × 0 for a document).
struct Extra {
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

constexpr std::uint32_t kPreviewSide = 512;
constexpr std::uint32_t kZevodonPngSide = 32;

// What the extras of one artwork are made from.
struct ExtrasSource {
  const ZevodonConfig& config;
  const ImageProcessor& settings;
  const Artwork& artwork;

  // The artwork fitted to width × height in the configured mode, on the extras background.
  std::expected<Image, ZevodonError> fitted(std::uint32_t width, std::uint32_t height) const {
    auto image = settings.process_image(artwork.image, width, height, config.mode, config.crop_position);
    if (!image) return std::unexpected(image.error());
    const Background background = config.background ? Background{*config.background} : Background{std::monostate{}};
    return settings.apply_background(std::move(*image), background);
  }
};

std::expected<Extra, ZevodonError> ico_file(const ExtrasSource& source) {
  const auto& sides = source.artwork.ico_sizes;
  // The entries are fitted side by side on the work pool; the first failure in size order counts.
  std::vector<std::expected<Image, ZevodonError>> fits(sides.size());
  tbb::parallel_for(std::size_t{0}, fits.size(),
                    [&](std::size_t index) { fits[index] = source.fitted(sides[index], sides[index]); });
  std::vector<Image> images;
  for (auto& fit : fits) {
    if (!fit) return std::unexpected(fit.error());
    images.push_back(std::move(*fit));
  }
  auto encoded = ico::encode(images);
  if (!encoded) return std::unexpected(encoded.error());
  const std::uint32_t largest = sides.back();
  return Extra{std::move(*encoded), largest, largest};
}

// The 32-pixel catalogue icon's bytes when this run wrote it, else the artwork fitted anew.
std::expected<Extra, ZevodonError> zevodon_png(const ExtrasSource& source, std::span<const std::uint8_t> icon32) {
  if (!icon32.empty()) return Extra{Bytes(icon32.begin(), icon32.end()), kZevodonPngSide, kZevodonPngSide};
  const Image& image = source.artwork.image;
  const std::uint32_t side = std::min({image.width(), image.height(), kZevodonPngSide});
  auto fitted = source.fitted(side, side);
  if (!fitted) return std::unexpected(fitted.error());
  auto encoded = png::encode(std::move(*fitted));
  if (!encoded) return std::unexpected(encoded.error());
  return Extra{std::move(*encoded), side, side};
}

// The source reduced to fit 512 pixels, for the preview page's side panel.
std::expected<Extra, ZevodonError> source_copy(const Image& image) {
  const double ratio = std::min(double{kPreviewSide} / image.width(), double{kPreviewSide} / image.height());
  const auto side = [&](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * ratio)));
  };
  const Image reduced =
      resize_alpha_aware(image, side(image.width()), side(image.height()), ResizeFilter::Triangle, true);
  auto encoded = png::encode(reduced);
  if (!encoded) return std::unexpected(encoded.error());
  return Extra{std::move(*encoded), reduced.width(), reduced.height()};
}

}  // namespace

void ZevodonGenerator::write_artwork_extras(const Artwork& artwork, const OutputDirectory& dir,
                                            std::span<const std::uint8_t> icon32, GenerationResult& result) const {
  const ExtrasSource source{config_, settings_, artwork};
  // Writes the extra when its bytes could be made; either way its outcome is recorded.
  const auto write = [&](std::string_view base, const std::expected<Extra, ZevodonError>& extra) {
    const std::string file_name = artwork::filename(base, artwork.dark);
    const auto path = dir.path_of(file_name);
    const auto written = extra ? write_extra(config_.overwrite, dir, file_name, extra->bytes, result)
                               : std::expected<void, ZevodonError>(std::unexpected(extra.error()));
    if (written && extra->width != 0) result.images.push_back({path, extra->width, extra->height});
    collect_failure(path, written, result);
  };

  if (!artwork.ico_sizes.empty()) write("zevodon.ico", ico_file(source));
  if (std::ranges::find(config_.output_formats, OutputFormat::Png) != config_.output_formats.end())
    write("zevodon.png", zevodon_png(source, icon32));
  if (artwork.svg) {
    const auto& svg = *artwork.svg;
    write("zevodon.svg", svg ? std::expected<Extra, ZevodonError>(Extra{Bytes(svg->begin(), svg->end())})
                             : std::unexpected(svg.error()));
  }
  if (config_.preview) write("zevodon-source.png", source_copy(artwork.image));
}

}  // namespace tessel::core
