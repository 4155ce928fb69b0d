#include "svg/child_cost.h"

#include <algorithm>

#include "saturating.h"

namespace tessel::core::svg_cost {
namespace {

// Every price below was measured by drawing constructed documents with tessel (librsvg 2.54.7, 2-core development
// machine): user plus system time and peak resident size of the whole run, less those of the same document without the
// filter, divided by the canvas pixels and by the primitives run. Times were taken at 1200 × 1200 and checked at 8192 ×
// 1200, the canvas of the widest artwork; each price is rounded up from the measurement.

using saturating::add;
using saturating::multiply;

constexpr std::string_view kTimeLimit = "time limit exceeded";
constexpr std::string_view kMemoryLimit = "memory limit exceeded";

// A minute of drawing. Ordinary artwork stays far below: one drop shadow over the whole widest canvas
// is priced at 3 s, a four-octave turbulence there at 5 s. The bombs land above: ten uses of ten uses
// of ten uses of a blurred group is 1,000 full-canvas blurs, priced at 200 s at 1024 × 1024 and
// measured at 0.23 s each at 1200 × 1200; 1,000 turbulence octaves are priced at 74 s at 1024 × 1024.
constexpr std::uint64_t kTimeBudgetNanos = 60'000'000'000;

// Each filter applied costs this much per canvas pixel before any primitive runs, because the
// renderer works on canvas-sized surfaces however small the element: a 5 × 5 rectangle with one
// feOffset measured 43 ns per pixel at 1200 × 1200 and 38 at 8192 × 1200.
constexpr std::uint64_t kApplicationNanos = 45;

// Per canvas pixel for each primitive run, by PrimitiveKind.
constexpr std::array<std::uint64_t, kPrimitiveKinds> kRunNanos{
    25,   // Plain: offset, flood, tile, feImage under 5; composite, merge, blend, colour matrix 10 to 15;
          // component transfer 25
    150,  // Blur: stdDeviation 1 measured 140, 5 and 500 both 100: the cost does not grow with the deviation
    100,  // Lighting: diffuse 50, specular 75
    900,  // Displacement: 810
    150,  // Turbulence, without its octaves: one octave measured 180
    25,   // Convolution, without its kernel cells
    25,   // Morphology, without its kernel cells
};
// 4 and 16 octaves measured 320 and 830 in all; from 100 to 200 octaves, 67 ns per octave.
constexpr std::uint64_t kOctaveNanos = 70;
// Orders 9, 15 and 20 measured 5.5, 6 and 5.2 ns per kernel cell.
constexpr std::uint64_t kKernelCellNanos = 7;
// A morphology kernel is (2 × radius in pixels + 1) squared cells: radii of 2 to 12 pixels measured 6 to
// 7 ns per cell, but radii of 16, 32 and 80 pixels all measured 2.6 to 4.1 µs, so the price stops at a
// ceiling rather than growing without end.
constexpr double kMorphologyCellNanos = 7;
constexpr double kMorphologyCeilingNanos = 4'500;

// The renderer's filter surfaces, 4 bytes per pixel each. Twenty named results on the 8192 × 1200
// canvas measured 910 MB for the whole run: 103 MB without the filter plus 21 surfaces of 39 MB.
// Within this budget, the whole run stays under about 1 GiB even on the widest canvas.
constexpr std::uint64_t kMemoryBudgetBytes = std::uint64_t{768} << 20;
constexpr std::uint64_t kBytesPerPixel = 4;

// Elements drawn, whatever the filters. Uses fanning out to 100,000 canvas-sized rectangles, 322,224
// draws with the uses and groups, measured 9.9 s at 1200 × 1200 (with tiny rectangles, 0.3 s); ten
// times as many ran 41 s before the renderer gave up on its own reference limit. Hand-made logos draw
// a few thousand elements at most.
constexpr std::uint64_t kMaxElementDraws = 250'000;

std::uint64_t morphology_nanos(const RenderCost& cost, std::uint32_t width, std::uint32_t height) {
  const double scale =
      cost.user_width > 0 && cost.user_height > 0 ? std::max(width / cost.user_width, height / cost.user_height) : 1.0;
  const double side = 2 * cost.largest_morphology_radius * scale + 1;
  const double nanos = side * side * kMorphologyCellNanos;
  // A radius too large to square stays at the ceiling, as does anything that is not a number.
  return static_cast<std::uint64_t>(nanos < kMorphologyCeilingNanos ? nanos : kMorphologyCeilingNanos);
}

std::uint64_t nanos_per_pixel(const RenderCost& cost, std::uint32_t width, std::uint32_t height) {
  std::uint64_t nanos = multiply(cost.filter_applications, kApplicationNanos);
  for (std::size_t kind = 0; kind < kPrimitiveKinds; ++kind)
    nanos = add(nanos, multiply(cost.primitive_runs[kind], kRunNanos[kind]));
  nanos = add(nanos, multiply(cost.octave_runs, kOctaveNanos));
  nanos = add(nanos, multiply(cost.kernel_cells, kKernelCellNanos));
  const std::uint64_t morphology_runs = cost.primitive_runs[static_cast<std::size_t>(PrimitiveKind::Morphology)];
  // Every run is priced at the largest radius: morphology is rare enough that the bound costs nothing.
  return add(nanos, multiply(morphology_runs, morphology_nanos(cost, width, height)));
}

}  // namespace

std::optional<std::string_view> refusal(const RenderCost& cost, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (multiply(multiply(cost.peak_surfaces, pixels), kBytesPerPixel) > kMemoryBudgetBytes) return kMemoryLimit;
  if (cost.element_draws > kMaxElementDraws) return kTimeLimit;
  if (multiply(nanos_per_pixel(cost, width, height), pixels) > kTimeBudgetNanos) return kTimeLimit;
  return std::nullopt;
}

}  // namespace tessel::core::svg_cost
