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

// Not the words of a child stopped at its limits: a priced document never reached them.
constexpr std::string_view kTooComplex = "the drawing is too complex";
constexpr std::string_view kTooMuchMemory = "the drawing needs too much memory";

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

// Each element drawn, priced as if it covered the whole canvas, since the markup does not say how much
// it covers and the renderer's work grows with that. Measured as CPU time of loading and drawing with
// the renderer alone: opaque rectangles covering the canvas took 53 to 66 ps per pixel while the
// canvas fits the processor's caches (16 µs at 512 × 512, 56 to 62 µs at 1024 × 1024, 87 µs at 1200 ×
// 1200, 208 µs at 2048 × 1536), and some 190 ps more for each pixel beyond about 3 megapixels (1.09 ms
// at 3000 × 3000, 1.26 to 1.39 ms at 8192 × 1200, 2.54 ms at 4096 × 4096, 5.47 ms at 5657 × 5657).
// Small rectangles took 1.6 to 1.8 µs each, in a file of their own and through uses alike. The price
// per cached pixel is set a little below the measurement so that a file of 260,000 small rectangles,
// under 4 s to load and draw at 1200 × 1200, is priced within the budget, at 19.2 s; as many
// rectangles covering the canvas took 23.8 s there, which the CPU limit stops instead. Translucent
// fills took 320 ps per pixel and gradients 9 ns: a price that covered those would refuse ordinary
// artwork.
constexpr std::uint64_t kDrawPicos = 2'000'000;
constexpr std::uint64_t kCachedPixels = std::uint64_t{3} << 20;
constexpr std::uint64_t kCachedPixelPicos = 50;
constexpr std::uint64_t kUncachedPixelPicos = 200;
// The child's CPU limit, 20 s. Uses fanning out to 100,000 canvas-sized rectangles, 222,223 draws
// with the uses and groups, took 6.2 s at 1024 × 1024 and are priced at 12.1 s; with small rectangles
// they took 0.37 s. The renderer gives up on its own after 500,000 references, but only once it has
// drawn them: ten times as many canvas-sized rectangles ran 26 s at 1024 × 1024 before it did, and
// are priced at 121 s.
constexpr std::uint64_t kDrawBudgetPicos = 20'000'000'000'000;

std::uint64_t draw_picos(std::uint64_t pixels) {
  const std::uint64_t cached = std::min(pixels, kCachedPixels);
  return kDrawPicos + cached * kCachedPixelPicos + (pixels - cached) * kUncachedPixelPicos;
}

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
  if (multiply(multiply(cost.peak_surfaces, pixels), kBytesPerPixel) > kMemoryBudgetBytes) return kTooMuchMemory;
  if (multiply(cost.element_draws, draw_picos(pixels)) > kDrawBudgetPicos) return kTooComplex;
  if (multiply(nanos_per_pixel(cost, width, height), pixels) > kTimeBudgetNanos) return kTooComplex;
  return std::nullopt;
}

}  // namespace tessel::core::svg_cost
