// The per-task pipeline of a generation run, on the process-wide work pool.
#include <tbb/parallel_for.h>

#include <filesystem>
#include <variant>

#include "output_manager.h"
#include "png.h"
#include "shape_mask.h"
#include "zevodon_generator.h"

namespace tessel::core {
namespace {

using Outcome = std::expected<std::uint64_t, ZevodonError>;

constexpr std::uint32_t kOpaqueWhite = packed_rgba(255, 255, 255, 255);
constexpr std::uint32_t kTransparent = packed_rgba(0, 0, 0, 0);

// Apple sizes get a margin in the task's own RGB colour, made opaque, or in white if the
// background is of another kind. Social images are flattened onto white only when their layout has
// alpha, and browser and PWA images pass through unchanged.
Image platform_treatment(const Image& image, const GenerationTask& task, const ImageProcessor& settings) {
  const auto& size = task.size;
  switch (size.platform) {
    case Platform::Apple: {
      const auto* colour = std::get_if<RgbColour>(&task.background);
      const std::uint32_t fill = colour ? packed_rgba(colour->red, colour->green, colour->blue, 255) : kOpaqueWhite;
      return platform_margin(image, size.width, size.height, fill);
    }
    case Platform::Android:
    case Platform::Windows: return platform_margin(image, size.width, size.height, kTransparent);
    case Platform::Social:
      return has_alpha(image.layout()) ? settings.apply_solid_background(image, 255, 255, 255, 255) : image;
    case Platform::Browser:
    case Platform::Pwa: return image;
  }
  return image;
}

// Takes one task from the source image to a file on disk and stops at the first step that fails.
// Several pool threads run it at once on the same config, settings and source, so these are only
// read.
Outcome render(const ZevodonConfig& config, const ImageProcessor& settings, const Image& source,
               const GenerationTask& task) {
  const bool maskable = ZevodonSize::is_maskable(task.size.name);
  auto fitted = settings.process_image(source, task.size.width, task.size.height,
                                       maskable ? ProcessingMode::Maskable : config.mode, config.crop_position);
  if (!fitted) return std::unexpected(fitted.error());
  Image image = settings.apply_background(*fitted, task.background);
  if (!maskable) image = platform_treatment(image, task, settings);
  if (!std::holds_alternative<std::monostate>(task.background)) {
    // Android and Windows margins are requested as transparent after the first background pass, so
    // the background is applied again to reach them.
    image = settings.apply_background(image, task.background);
    if (config.shape) {
      // clear_corners addresses four bytes per pixel, hence the conversion. It comes after the
      // last background pass, which could otherwise fill the cleared corners again.
      image = image.to_rgba8();
      clear_corners(image, *config.shape);
    }
  }
  auto encoded = png::encode(image);
  if (!encoded) return std::unexpected(encoded.error());
  if (auto written = output_manager::write_file_safely(task.path, *encoded, config.overwrite); !written)
    return std::unexpected(written.error());
  // With an error code, a failed size query becomes this task's outcome instead of an exception
  // thrown inside the pool.
  std::error_code error;
  const auto size = std::filesystem::file_size(task.path, error);
  if (error) return std::unexpected(ZevodonError::io(error));
  return size;
}

}  // namespace

void ZevodonGenerator::write_artwork(const Artwork& artwork, const std::filesystem::path& output_dir,
                                     const ProgressCallback& progress, GenerationResult& result) const {
  std::vector<std::optional<Outcome>> outcomes(artwork.tasks.size());
  // Each iteration writes only its own, already allocated slot, so no lock is needed. `result` is
  // filled after the loop, which keeps its entries in task order whatever order the tasks finish
  // in.
  tbb::parallel_for(std::size_t{0}, artwork.tasks.size(), [&](std::size_t index) {
    outcomes[index] = render(config_, settings_, artwork.image, artwork.tasks[index]);
    // Called on pool threads, possibly several at once, and for failed tasks too, so the callback
    // must tolerate concurrent calls.
    if (progress) progress(TaskFinished{});
  });
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    const auto& path = artwork.tasks[index].path;
    const Outcome& outcome = *outcomes[index];
    if (outcome) {
      result.written.push_back(path);
      result.bytes_written += *outcome;
    } else {
      result.failed.push_back({path, outcome.error().display()});
    }
  }
  write_artwork_extras(artwork, output_dir, result);
}

}  // namespace tessel::core
