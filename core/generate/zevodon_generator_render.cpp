// The per-task pipeline of a generation run, on the process-wide work pool.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <variant>

#include "config/output_plan.h"
#include "encode/png.h"
#include "generate/zevodon_generator.h"
#include "output/output_manager.h"
#include "pixels/shape_mask.h"

namespace tessel::core {
namespace {

// A written icon: its length and pixel size, and its bytes when an extra reuses them.
struct WrittenIcon {
  // Held apart from bytes, which render empties for icons that no extra reuses.
  std::uint64_t length = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using Outcome = std::expected<WrittenIcon, ZevodonError>;

constexpr std::uint32_t kOpaqueWhite = packed_rgba(255, 255, 255, 255);
constexpr std::uint32_t kTransparent = packed_rgba(0, 0, 0, 0);

// Used for icons that are not maskable. Apple, Android and Windows icons get a margin, social
// images lose their transparency, and browser and PWA icons pass unchanged.
Image platform_treatment(Image image, const GenerationTask& task, const ImageProcessor& settings) {
  const auto& size = task.size;
  switch (size.platform) {
    case Platform::Apple: {
      // Only a plain colour can fill the Apple margin; with another kind of background, or none,
      // the pointer is null and the margin is white.
      const auto* colour = std::get_if<RgbColour>(&task.background);
      const std::uint32_t fill = colour ? packed_rgba(colour->red, colour->green, colour->blue, 255) : kOpaqueWhite;
      return platform_margin(image, size.width, size.height, fill);
    }
    case Platform::Android:
    // The margin starts out transparent; when the task has a background, render paints it in
    // afterwards.
    case Platform::Windows: return platform_margin(image, size.width, size.height, kTransparent);
    case Platform::Social:
      if (!has_alpha(image.layout())) return image;
      return settings.apply_solid_background(std::move(image), 255, 255, 255, 255);
    case Platform::Browser:
    case Platform::Pwa: return image;
  }
  return image;
}

// Runs on pool threads, so it reads its inputs without changing them and reports failure through
// its return value; write_artwork does the recording later.
Outcome render(const ZevodonConfig& config, const ImageProcessor& settings, const Image& source,
               const GenerationTask& task, const OutputDirectory& dir, bool keep_bytes) {
  const bool maskable = ZevodonSize::is_maskable(task.size.name);
  auto fitted = settings.process_image(source, task.size.width, task.size.height,
                                       maskable ? ProcessingMode::Maskable : config.mode, config.crop_position);
  if (!fitted) return std::unexpected(fitted.error());
  Image image = settings.apply_background(std::move(*fitted), task.background);
  if (!maskable) image = platform_treatment(std::move(image), task, settings);
  if (!std::holds_alternative<std::monostate>(task.background)) {
    // Painted a second time because the platform margin can add transparent pixels after the first
    // pass. Without a background both this pass and the corner shape are skipped.
    image = settings.apply_background(std::move(image), task.background);
    if (config.shape) {
      image = std::move(image).to_rgba8();
      // Corners are cleared after the last background pass, which would otherwise fill them again,
      // and on RGBA pixels, since a cleared corner needs an alpha channel.
      clear_corners(image, *config.shape);
    }
  }
  // The size is read now because the image is moved into the encoder below.
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  auto encoded = png::encode(std::move(image));
  if (!encoded) return std::unexpected(encoded.error());
  if (auto written = output_manager::write_file_safely(dir, task.path.filename().native(), *encoded, config.overwrite);
      !written)
    return std::unexpected(written.error());
  const std::uint64_t length = encoded->size();
  if (!keep_bytes) *encoded = {};
  return WrittenIcon{length, std::move(*encoded), width, height};
}

}  // namespace

void ZevodonGenerator::write_artwork(const Artwork& artwork, const OutputDirectory& dir,
                                     const ProgressCallback& progress, GenerationResult& result) const {
  // The largest outputs start first and every task is its own piece of work, so the cores stay busy
  // to the end instead of one of them finishing a large icon alone.
  std::vector<std::size_t> order(artwork.tasks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts by pixel count, largest first, and leaves equal sizes in task order: sides 16, 512 and
  // 180 give the order 1, 2, 0. Widening before the multiplication keeps a large product from
  // wrapping at 32 bits.
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t index) {
    return std::uint64_t{artwork.tasks[index].size.width} * artwork.tasks[index].size.height;
  });
  // zevodon.png is the 32-pixel icon's own bytes, so only those are kept past their write.
  const std::string icon32_name = artwork::filename("zevodon-32x32.png", artwork.dark);
  // One slot per task: each body writes only its own slot and none touches result, so no lock is
  // needed.
  std::vector<std::optional<Outcome>> outcomes(artwork.tasks.size());
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, order.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t at = range.begin(); at != range.end(); ++at) {
          const std::size_t index = order[at];
          const GenerationTask& task = artwork.tasks[index];
          outcomes[index] = render(config_, settings_, artwork.image, task, dir, task.path.filename() == icon32_name);
          // Called from pool threads, possibly several at once, so the callback must cope with
          // that. A failed task is reported as well, which lets the count reach the announced
          // total.
          if (progress) progress(TaskFinished{});
        }
      },
      tbb::simple_partitioner());
  std::span<const std::uint8_t> icon32;
  // Collecting in task order on the calling thread keeps the result lists independent of which
  // task finished first.
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    const auto& path = artwork.tasks[index].path;
    const Outcome& outcome = *outcomes[index];
    if (!outcome) {
      result.failed.push_back({path, outcome.error().display()});
      continue;
    }
    result.written.push_back(path);
    result.bytes_written += outcome->length;
    result.images.push_back({path, outcome->width, outcome->height});
    // The span points into outcomes, which therefore has to outlive the extras call below. If the
    // icon failed or has another size, the span stays empty and zevodon.png is fitted anew.
    if (path.filename() == icon32_name && outcome->width == 32 && outcome->height == 32) icon32 = outcome->bytes;
  }
  write_artwork_extras(artwork, dir, icon32, result);
}

}  // namespace tessel::core
