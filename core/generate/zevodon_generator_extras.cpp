// write_artwork_extras: the extras of each artwork, zevodon.ico, zevodon.png, zevodon.svg and the
// preview's source copy, each made by its own function and written through write_extra.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include "config/output_plan.h"
#include "encode/ico.h"
#include "encode/png.h"
#include "generate/zevodon_generator.h"
#include "input/raster_input.h"
#include "pixels/resize.h"

namespace tessel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

std::expected<Bytes, ZevodonError> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  Bytes bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file || file.bad()) return std::unexpected(ZevodonError::io(std::error_code(errno, std::generic_category())));
  return bytes;
}

std::expected<Bytes, ZevodonError> ico_file(const ExtrasSource& source) {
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
  return ico::encode(images);
}

// The 32-pixel catalogue icon when this run wrote it at that size, else the artwork fitted anew.
std::expected<Bytes, ZevodonError> zevodon_png(const ExtrasSource& source, const std::filesystem::path& output_dir,
                                               const GenerationResult& result) {
  const auto p32 = output_dir / artwork::filename("zevodon-32x32.png", source.artwork.dark);
  if (std::ranges::any_of(result.written, [&](const auto& path) { return std::ranges::equal(path, p32); })) {
    auto size = probe_raster_file(p32);
    if (!size) return std::unexpected(size.error());
    if (size->first == kZevodonPngSide && size->second == kZevodonPngSide) return read_file(p32);
  }
  const Image& image = source.artwork.image;
  const std::uint32_t side = std::min({image.width(), image.height(), kZevodonPngSide});
  auto fitted = source.fitted(side, side);
  if (!fitted) return std::unexpected(fitted.error());
  return png::encode(std::move(*fitted));
}

// The source reduced to fit 512 pixels, for the preview page's side panel.
std::expected<Bytes, ZevodonError> source_copy(const Image& image) {
  const double ratio = std::min(double{kPreviewSide} / image.width(), double{kPreviewSide} / image.height());
  const auto side = [&](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * ratio)));
  };
  const Image reduced =
      resize_alpha_aware(image, side(image.width()), side(image.height()), ResizeFilter::Triangle, true);
  return png::encode(reduced);
}

}  // namespace

void ZevodonGenerator::write_artwork_extras(const Artwork& artwork, const std::filesystem::path& output_dir,
                                            GenerationResult& result) const {
  const ExtrasSource source{config_, settings_, artwork};
  // Writes the extra when its bytes could be made; either way its outcome is recorded.
  const auto write = [&](std::string_view base, const std::expected<Bytes, ZevodonError>& bytes) {
    const std::string file_name = artwork::filename(base, artwork.dark);
    collect_failure(output_dir / file_name,
                    bytes ? write_extra(config_.overwrite, output_dir, file_name, *bytes, result)
                          : std::expected<void, ZevodonError>(std::unexpected(bytes.error())),
                    result);
  };

  if (!artwork.ico_sizes.empty()) write("zevodon.ico", ico_file(source));
  if (std::ranges::find(config_.output_formats, OutputFormat::Png) != config_.output_formats.end())
    write("zevodon.png", zevodon_png(source, output_dir, result));
  if (artwork.svg) write("zevodon.svg", Bytes(artwork.svg->begin(), artwork.svg->end()));
  if (config_.preview) write("zevodon-source.png", source_copy(artwork.image));
}

}  // namespace tessel::core
