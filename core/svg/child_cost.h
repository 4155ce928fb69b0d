// child_cost.h: what drawing an SVG document will cost the renderer, read from its markup alone, and
// the refusal of documents that would take too long or too much memory to draw.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel::core::svg_cost {

// Filter primitives grouped by how the renderer's work per canvas pixel grows, since that differs by a
// factor of a hundred between the cheapest and the dearest.
enum class PrimitiveKind : std::uint8_t {
  Plain,         // a fixed small amount: offset, flood, composite, merge, blend, colour matrix, ...
  Blur,          // feGaussianBlur and feDropShadow, the same whatever the deviation
  Lighting,      // feDiffuseLighting, feSpecularLighting
  Displacement,  // feDisplacementMap
  Turbulence,    // grows with numOctaves
  Convolution,   // feConvolveMatrix, grows with the kernel's cells
  Morphology,    // grows with the radius in pixels, up to a ceiling
};
inline constexpr std::size_t kPrimitiveKinds = 7;

// One drawing of a document, with every reference that draws an element followed: a `use` (href or
// xlink:href) draws its target's subtree; an feImage draws its target each time its filter runs; a
// mask, clip-path, marker or pattern named by url(#id) draws its content once per reference; a
// pattern's href lends it the content of the pattern it names. Filters, patterns, masks, clip paths,
// markers, defs and symbols draw nothing where they stand; everything else does, unknown elements
// included, which may overestimate a little but never misses a subtree. The filter, mask, clip-path
// and marker properties, and the patterns painted, come from attributes, style attributes and the
// rules of the document's style sheets alike; a rule counts for every element its selector might
// match, judged by the id, class or type its last compound names, and every rule that might match
// counts, whichever the cascade would pick. As in the renderer, a use, filter, pattern, mask, clip path
// or marker met again while it is being drawn draws nothing the second time, and the rest of the
// drawing goes on; what a use names is not tracked, only the use. Counts saturate at the largest
// uint64_t.
struct RenderCost {
  // Elements drawn.
  std::uint64_t element_draws = 0;
  // Primitives held by the document's filter elements, whether or not anything uses them.
  std::uint64_t filter_primitives = 0;
  // Filters applied: one per url(#filter) or CSS filter function in the filter property of each
  // element drawn (from its style attribute when that declares one, else from the filter attribute,
  // and from every style sheet rule that might match it).
  std::uint64_t filter_applications = 0;
  // Filter primitives run, by PrimitiveKind: each filter applied runs all of its primitives.
  std::array<std::uint64_t, kPrimitiveKinds> primitive_runs{};
  // numOctaves summed over the feTurbulence primitives run.
  std::uint64_t octave_runs = 0;
  // Kernel cells (orderX × orderY) summed over the feConvolveMatrix primitives run.
  std::uint64_t kernel_cells = 0;
  // Canvas-sized surfaces held at once at worst. A filter keeps the result of each distinctly named
  // primitive until it finishes, and works with three more (the source, the last result and the one
  // being made); an unnamed result is freed as soon as the next primitive has read it. A filter run
  // by an feImage of a running filter adds to that filter's surfaces.
  std::uint64_t peak_surfaces = 0;

  // The largest numOctaves of any feTurbulence primitive, read as an integer: a negative or malformed
  // value means the default, 1.
  std::uint64_t largest_octaves = 0;
  // The largest feMorphology radius, and stdDeviation of feGaussianBlur or feDropShadow, of any
  // primitive, in user units as written (no unit conversion, no transform). The deviation does not
  // change the renderer's work per pixel, so refusal() prices blurs without it.
  double largest_morphology_radius = 0;
  double largest_blur_deviation = 0;
  // The root element's user space: its viewBox size, else its width and height read as plain
  // numbers; 0 when unknown. refusal() scales radii to pixels by the canvas size over this, taking the
  // larger of the two scales.
  double user_width = 0;
  double user_height = 0;

  bool operator==(const RenderCost&) const = default;
};

// The cost of drawing `document`, cleaned SVG text in UTF-8 whose external references are gone.
// Embedded documents (data: URLs) are not looked into. Text that is not well-formed XML costs
// nothing here, since the renderer refuses it too; a document of more than 1,000,000 elements, which
// the renderer refuses only once it has read that many, is not walked and costs the largest number
// of draws, as does one whose reference cycles are drawn over and over, a million elements and
// references beyond the document's own. Linear in the size of the document, style sheets included.
RenderCost measure(std::string_view document);

// Nothing when drawing a document of this cost on a width × height canvas is expected to be
// affordable, else why not: "the drawing is too complex" when it would take too long, "the drawing
// needs too much memory" when its filters' surfaces would not fit.
std::optional<std::string_view> refusal(const RenderCost& cost, std::uint32_t width, std::uint32_t height);

}  // namespace tessel::core::svg_cost
