// The per-task pipeline of a generation run, on the process-wide work pool.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <variant>

#include "encode/png.h"
#include "generate/zevodon_generator.h"
#include "output/output_manager.h"
#include "pixels/shape_mask.h"

namespace tessel::core {
namespace {

using Outcome = std::expected<std::uint64_t, ZevodonError>;

constexpr std::uint32_t kOpaqueWhite = packed_rgba(255, 255, 255, 255);
constexpr std::uint32_t kTransparent = packed_rgba(0, 0, 0, 0);

Image platform_treatment(Image image, const GenerationTask& task, const ImageProcessor& settings) {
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
      if (!has_alpha(image.layout())) return image;
      return settings.apply_solid_background(std::move(image), 255, 255, 255, 255);
    case Platform::Browser:
    case Platform::Pwa: return image;
  }
  return image;
}

Outcome render(const ZevodonConfig& config, const ImageProcessor& settings, const Image& source,
               const GenerationTask& task) {
  const bool maskable = ZevodonSize::is_maskable(task.size.name);
  auto fitted = settings.process_image(source, task.size.width, task.size.height,
                                       maskable ? ProcessingMode::Maskable : config.mode, config.crop_position);
  if (!fitted) return std::unexpected(fitted.error());
  Image image = settings.apply_background(std::move(*fitted), task.background);
  if (!maskable) image = platform_treatment(std::move(image), task, settings);
  if (!std::holds_alternative<std::monostate>(task.background)) {
    image = settings.apply_background(std::move(image), task.background);
    if (config.shape) {
      image = std::move(image).to_rgba8();
      clear_corners(image, *config.shape);
    }
  }
  auto encoded = png::encode(std::move(image));
  if (!encoded) return std::unexpected(encoded.error());
  if (auto written = output_manager::write_file_safely(task.path, *encoded, config.overwrite); !written)
    return std::unexpected(written.error());
  std::error_code error;
  const auto size = std::filesystem::file_size(task.path, error);
  if (error) return std::unexpected(ZevodonError::io(error));
  return size;
}

}  // namespace

void ZevodonGenerator::write_artwork(const Artwork& artwork, const std::filesystem::path& output_dir,
                                     const ProgressCallback& progress, GenerationResult& result) const {
  // The largest outputs start first and every task is its own piece of work, so the cores stay busy
  // to the end instead of one of them finishing a large icon alone.
  std::vector<std::size_t> order(artwork.tasks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t index) {
    return std::uint64_t{artwork.tasks[index].size.width} * artwork.tasks[index].size.height;
  });
  std::vector<std::optional<Outcome>> outcomes(artwork.tasks.size());
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, order.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t at = range.begin(); at != range.end(); ++at) {
          const std::size_t index = order[at];
          outcomes[index] = render(config_, settings_, artwork.image, artwork.tasks[index]);
          if (progress) progress(TaskFinished{});
        }
      },
      tbb::simple_partitioner());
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
