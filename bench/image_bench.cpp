// Resampling and PNG encoding of icon-like artwork at the sizes the catalogue asks for most.
//
// TESSEL_BENCH_PNG_DIRS, a colon-separated list of folders, adds one benchmark per folder that
// re-encodes every PNG in it (decoded to 8-bit RGBA, as the catalogue's images are) and reports
// the total of the encoded bytes beside the CPU time of one pass over the folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "encode/png.h"
#include "input/raster_input.h"
#include "pixels/image.h"
#include "pixels/image_processor.h"
#include "pixels/resize.h"

namespace tessel::core {
namespace {

float coverage(float signed_distance) { return std::clamp(0.5f - signed_distance, 0.0f, 1.0f); }

// A logo-like icon on full transparency: a shaded disc inside an anti-aliased ring, with a diagonal
// bar across it. Edges are anti-aliased by their distance to the shape, as rendered artwork would be.
Image icon(std::uint32_t side) {
  Image image(side, side, PixelLayout::Rgba8);
  auto pixels = image.samples<std::uint8_t>();
  const float centre = side / 2.0f;
  const float scale = side / 1024.0f;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const float dx = x + 0.5f - centre;
      const float dy = y + 0.5f - centre;
      const float radius = std::hypot(dx, dy);
      const float ring = coverage(std::abs(radius - 430 * scale) - 40 * scale);
      const float disc = coverage(radius - 330 * scale);
      const float bar = coverage(std::abs(dx - dy) / std::sqrt(2.0f) - 60 * scale) * disc;
      const float shade = 0.5f + 0.5f * (dy / (330 * scale));
      float colour[3] = {40 + 60 * shade, 110 + 80 * shade, 200 - 40 * shade};
      float alpha = std::max(ring, disc * 0.85f);
      if (ring > 0.0f) std::fill_n(colour, 3, 245.0f * ring + colour[0] * (1 - ring));
      if (bar > 0.0f) {
        colour[0] = 250 * bar + colour[0] * (1 - bar);
        colour[1] = 170 * bar + colour[1] * (1 - bar);
        colour[2] = 30 * bar + colour[2] * (1 - bar);
        alpha = std::max(alpha, bar);
      }
      std::uint8_t* pixel = &pixels[(std::size_t{y} * side + x) * 4];
      for (int c = 0; c < 3; ++c) pixel[c] = alpha > 0.0f ? static_cast<std::uint8_t>(colour[c]) : 0;
      pixel[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  return image;
}

void resize_from_1200(benchmark::State& state, std::uint32_t side, ResizeFilter filter) {
  const Image source = icon(1200);
  for (auto _ : state) benchmark::DoNotOptimize(resize_alpha_aware(source, side, side, filter, true));
}

void BM_Resize1200To1024Lanczos3(benchmark::State& state) { resize_from_1200(state, 1024, ResizeFilter::Lanczos3); }
void BM_Resize1200To180Triangle(benchmark::State& state) { resize_from_1200(state, 180, ResizeFilter::Triangle); }
void BM_Resize1200To16Lanczos3(benchmark::State& state) { resize_from_1200(state, 16, ResizeFilter::Lanczos3); }

void BM_PngEncodeIcon1024(benchmark::State& state) {
  const Image image = icon(1024);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = png::encode(image);
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// One compression setting on its own, for choosing the strong level.
void BM_PngEncodeIcon1024AtLevel(benchmark::State& state) {
  const Image image = icon(1024);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = png::encode_at_level(image, static_cast<int>(state.range(0)));
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// The PNGs of a folder, sorted by name so every run encodes them in the same order.
std::vector<Image> folder_images(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  std::ranges::sort(paths);
  ImageProcessor settings;
  settings.min_size = 1;
  std::vector<Image> images;
  for (const auto& path : paths)
    if (auto image = load_image(path, settings)) images.push_back(image->to_rgba8());
  return images;
}

void encode_folder(benchmark::State& state, const std::filesystem::path& folder) {
  const std::vector<Image> images = folder_images(folder);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Image& image : images) {
      auto file = png::encode(image);
      if (!file) {
        state.SkipWithError(file.error().display().c_str());
        return;
      }
      bytes += file->size();
    }
  }
  state.counters["images"] = static_cast<double>(images.size());
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

const bool kFolderBenchmarks = [] {
  const char* list = std::getenv("TESSEL_BENCH_PNG_DIRS");
  if (!list) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::string folder(rest.substr(0, rest.find(':')));
    rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
    if (folder.empty()) continue;
    benchmark::RegisterBenchmark(("BM_PngEncodeFolder/" + folder).c_str(), encode_folder, std::filesystem::path(folder))
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

BENCHMARK(BM_Resize1200To1024Lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize1200To180Triangle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize1200To16Lanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeIcon1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeIcon1024AtLevel)->Arg(1)->Arg(6)->Arg(8)->Arg(9)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessel::core
