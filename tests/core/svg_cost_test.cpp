/*
 * Measures what an SVG document would cost to draw and checks which costs are refused on a canvas
 * of a given size. The tests build markup with small helpers, pass it to measure and compare the
 * RenderCost with counts worked out by hand. Later tests pass that cost on to refusal, which
 * answers nullopt to accept or a reason to refuse. Between them they cover references that
 * multiply drawing, cycles, style sheets, attribute parsing, very large documents and the exact
 * edges of the budgets.
 */
#include "svg/child_cost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/files.h"

namespace tessel::core::svg_cost {

// Failures show every count rather than the struct's bytes.
void PrintTo(const RenderCost& cost, std::ostream* out) {
  *out << fmt::format(
      "{{draws {}, primitives {}, applications {}, runs {}, octaves {}, kernel cells {}, peak surfaces {}, "
      "largest octaves {}, largest radius {}, largest deviation {}, user space {} x {}}}",
      cost.element_draws, cost.filter_primitives, cost.filter_applications, cost.primitive_runs, cost.octave_runs,
      cost.kernel_cells, cost.peak_surfaces, cost.largest_octaves, cost.largest_morphology_radius,
      cost.largest_blur_deviation, cost.user_width, cost.user_height);
}

namespace {

// Counts stop at this value instead of wrapping round, since a short document of nested uses can
// ask for more draws than 64 bits hold. A wrapped count could come out small and be accepted.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
// The tests compare these texts exactly, so a change to the wording of either refusal has to be
// made here as well.
constexpr std::string_view kTooComplex = "the drawing is too complex";
constexpr std::string_view kTooMuchMemory = "the drawing needs too much memory";

using enum PrimitiveKind;

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
};
// At four bytes a pixel one surface of this canvas takes 4 MiB, so the 768 MiB limit tested below
// is 192 surfaces.
constexpr Canvas kSquare{1024, 1024};
// This canvas has 9,830,400 pixels, 9.375 times as many as the square one, and a surface takes
// 37.5 MiB, so 20 surfaces fit in 768 MiB. Limits on draws do not scale the same way: 367,452 on
// the square canvas against 13,367 here is a factor of about 27.
constexpr Canvas kWide{8192, 1200};

// Builds the expected runs of each kind of primitive. Kinds that are not listed stay at zero, and
// a kind listed twice keeps its last count rather than the sum.
std::array<std::uint64_t, kPrimitiveKinds> runs(std::initializer_list<std::pair<PrimitiveKind, std::uint64_t>> counts) {
  std::array<std::uint64_t, kPrimitiveKinds> all{};
  for (const auto& [kind, count] : counts) all[static_cast<std::size_t>(kind)] = count;
  return all;
}

// A document of no declared size, so that its cost is only what `body` draws (and the root).
std::string bare(std::string_view body) {
  // The raw strings need the ~ delimiter because markup such as url(#f)" contains the very
  // characters that would end a plain raw string. The body goes in as an argument, so braces in it
  // are not read as format fields.
  return fmt::format(R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">{}</svg>)~",
                     body);
}

// A width × height document whose user space matches its pixels.
std::string sized(std::string_view body, int width = 1200, int height = 1200) {
  // The size is written twice, once as width and height and once as the viewBox, so that lengths
  // such as blur deviations need no scaling on a canvas of that size.
  return fmt::format(
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">{2}</svg>)~", width,
      height, body);
}

// One document and its whole expected cost. A field left out of `want` is still compared, at its
// default value, so an unexpected count in any field fails the case.
struct MeasureCase {
  std::string_view name;
  std::string document;
  RenderCost want;
};

void expect_measures(std::span<const MeasureCase> cases) {
  for (const auto& [name, document, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(measure(document), want);
  }
}

TEST(SvgCost, CountsEveryDrawingThatReferencesMake) {
  constexpr std::string_view kOffset = R"~(<filter id="f"><feOffset/></filter>)~";
  // Counts include the root and each use element itself. For the second case that is the root, the
  // group with its rectangle in place, and two uses of three draws each: 1 + 2 + 2 × 3 = 9. For
  // the nested uses, the group "b" costs 1 + 2 × 2 = 5, a use of it 6, and three of those with the
  // root 19. Filter and defs elements add nothing, but a referenced mask, clip path, marker,
  // pattern or gradient counts as a draw besides its content.
  const MeasureCase cases[] = {
      {"shapes are drawn once", bare("<rect/><g><circle/><path/></g>"), {.element_draws = 5}},
      {"each use draws its target's subtree again",
       bare(R"~(<filter id="f"><feGaussianBlur/></filter><g id="a" filter="url(#f)"><rect/></g>)~"
            R"~(<use href="#a"/><use xlink:href="#a"/>)~"),
       {.element_draws = 9,
        .filter_primitives = 1,
        .filter_applications = 3,
        .primitive_runs = runs({{Blur, 3}}),
        .peak_surfaces = 3}},
      {"definitions and symbols draw only through uses",
       bare(fmt::format(R"~({}<defs><g filter="url(#f)"/></defs><symbol id="s"><rect filter="url(#f)"/></symbol>)~"
                        R"~(<use href="#s"/>)~",
                        kOffset)),
       {.element_draws = 4,
        .filter_primitives = 1,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 1}}),
        .peak_surfaces = 3}},
      {"nested uses multiply",
       bare(fmt::format(R"~({}<defs><g id="a" filter="url(#f)"/><g id="b"><use href="#a"/><use href="#a"/></g>)~"
                        R"~(</defs><use href="#b"/><use href="#b"/><use href="#b"/>)~",
                        kOffset)),
       {.element_draws = 19,
        .filter_primitives = 1,
        .filter_applications = 6,
        .primitive_runs = runs({{Plain, 6}}),
        .peak_surfaces = 3}},
      {"masks, clip paths and markers draw their content once per reference and never in place",
       bare(fmt::format(R"~({}<mask id="m"><rect filter="url(#f)"/></mask><clipPath id="c">)~"
                        R"~(<rect filter="url(#f)"/></clipPath><marker id="k"><rect filter="url(#f)"/></marker>)~"
                        R"~(<linearGradient id="g"/><rect mask="url(#m)" clip-path="url( '#c' )")~"
                        R"~( style="marker-start: url(#k)" fill="url(#g)"/>)~",
                        kOffset)),
       {.element_draws = 9,
        .filter_primitives = 1,
        .filter_applications = 3,
        .primitive_runs = runs({{Plain, 3}}),
        .peak_surfaces = 3}},
      {"a pattern's href lends it the content it names",
       bare(fmt::format(R"~({}<pattern id="p"><rect filter="url(#f)"/></pattern><pattern id="q" href="#p"/>)~"
                        R"~(<rect fill="url(#q) red"/>)~",
                        kOffset)),
       {.element_draws = 5,
        .filter_primitives = 1,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 1}}),
        .peak_surfaces = 3}},
      {"an id names its first element, and only an SVG or XLink href is followed",
       bare(fmt::format(R"~({}<g id="a"/><g id="a" filter="url(#f)"/><use href="#a"/>)~"
                        R"~(<use other:href="#a" xmlns:other="urn:other"/><use xlink:href="#missing"/>)~",
                        kOffset)),
       {.element_draws = 7,
        .filter_primitives = 1,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 1}}),
        .peak_surfaces = 3}},
      {"only filters are applied, and a filter is not drawn",
       bare(
           fmt::format(R"~({}<rect id="r"/><rect filter="url(#r)"/><use href="#f"/><rect mask="url(#f)"/>)~", kOffset)),
       {.element_draws = 5, .filter_primitives = 1}},
  };
  expect_measures(cases);
}

// The renderer draws a cyclic reference as nothing and goes on with the rest, so the blur beside each
// cycle must still be counted, and the cycle drawn as far as the renderer draws it.
TEST(SvgCost, ReferenceCyclesDrawNothingAndTheRestDrawsAsUsual) {
  // This blur stands outside the cycle. If a walk gave up on meeting a cycle, its run would be
  // missing from the count.
  constexpr std::string_view kBlurred = R"~(<filter id="b"><feGaussianBlur/></filter><rect filter="url(#b)"/>)~";
  // `draws` counts the root and the part with the cycle, and the extra one is the blurred
  // rectangle. The filter's three working surfaces make the peak.
  const auto with_blur = [](std::uint64_t draws) {
    return RenderCost{.element_draws = draws + 1,
                      .filter_primitives = 1,
                      .filter_applications = 1,
                      .primitive_runs = runs({{Blur, 1}}),
                      .peak_surfaces = 3};
  };
  // In the use of its own ancestor, the two groups and the rectangle are drawn in place, then the
  // use and the same three again: 3 + 1 + 3 = 7, and 8 with the root. The use met a second time
  // adds no draw, not even for itself. The two groups using each other go use, x, use, y, use, x
  // before a use repeats, which makes 7 with the root.
  const MeasureCase cases[] = {
      {"a pattern lending itself its content",
       bare(fmt::format(R"~({}<pattern id="p" href="#p"><rect/></pattern><rect fill="url(#p)"/>)~", kBlurred)),
       with_blur(4)},
      {"a pattern painting its own content",
       bare(fmt::format(R"~({}<pattern id="p"><rect fill="url(#p)"/></pattern><rect fill="url(#p)"/>)~", kBlurred)),
       with_blur(4)},
      {"a mask holding an element it masks",
       bare(fmt::format(R"~({}<mask id="m"><rect mask="url(#m)"/></mask><rect mask="url(#m)"/>)~", kBlurred)),
       with_blur(4)},
      {"a marker whose content uses the marker",
       bare(fmt::format(R"~({}<marker id="k"><use href="#k"/></marker><path marker-end="url(#k)"/>)~", kBlurred)),
       with_blur(4)},
      {"a marker whose content is marked with it",
       bare(fmt::format(R"~({}<marker id="k"><path style="marker: url(#k)"/></marker><path marker-end="url(#k)"/>)~",
                        kBlurred)),
       with_blur(4)},
      // The group is drawn again through the use; the use met again inside it draws nothing.
      {"a use of its own ancestor", bare(fmt::format(R"~({}<g id="a"><rect/><g><use href="#a"/></g></g>)~", kBlurred)),
       with_blur(8)},
      {"two groups using each other",
       bare(fmt::format(R"~({}<defs><g id="x"><use href="#y"/></g><g id="y"><use href="#x"/></g></defs>)~"
                        R"~(<use href="#x"/>)~",
                        kBlurred)),
       with_blur(7)},
      // The filter holds its surfaces while its feImage draws the group, whose filter draws nothing.
      {"an feImage drawing the element its filter is applied to",
       bare(R"~(<filter id="f"><feImage href="#a"/></filter><g id="a" filter="url(#f)"/>)~"
            R"~(<filter id="b"><feGaussianBlur/></filter><rect filter="url(#b)"/>)~"),
       {.element_draws = 4,
        .filter_primitives = 2,
        .filter_applications = 2,
        .primitive_runs = runs({{Plain, 1}, {Blur, 1}}),
        .peak_surfaces = 3}},
  };
  expect_measures(cases);
  // A cycle is no reason for refusal by itself, so each of these small drawings must be accepted
  // on both canvases.
  for (const MeasureCase& cycle : cases) {
    const RenderCost cost = measure(cycle.document);
    for (const auto [width, height] : {kSquare, kWide}) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", cycle.name, width, height));
      EXPECT_EQ(refusal(cost, width, height), std::nullopt);
    }
  }
}

// A group of `uses` uses of itself, drawn through one more: the renderer tracks the uses, not the
// group, so it draws the group once for every order of distinct uses.
std::string self_using_group(int uses) {
  // The group is left open here and closed in the last line. It sits in defs, so it is drawn
  // solely through the use outside.
  std::string group = R"~(<g id="a"><rect/>)~";
  for (int i = 0; i < uses; ++i) group += R"~(<use href="#a"/>)~";
  return bare(fmt::format(R"~(<defs>{}</g></defs><use href="#a"/>)~", group));
}

// With n uses inside the group, the walk makes one order for each sequence of distinct uses, the
// empty one included. For n = 7 that is 1 + 7 + 42 + 210 + 840 + 2,520 + 5,040 + 5,040 = 13,700,
// hence 41,101 draws with the root.
TEST(SvgCost, CyclesThroughManyUsesAreWalkedAsFarAsTheRendererDrawsThem) {
  // 13,700 orders of up to seven distinct uses, each drawing the group, its rectangle and the use
  // that led to it, besides the root.
  EXPECT_EQ(measure(self_using_group(7)).element_draws, 1 + 3 * 13'700);
  // Nearly ten million orders of ten: the renderer gives up at its reference limit.
  const RenderCost ten = measure(self_using_group(10));
  // The expected count is the saturated one and not the 29.6 million or so draws that the orders
  // would add up to, so refusal must follow whatever the canvas.
  EXPECT_EQ(ten.element_draws, kSaturated);
  EXPECT_EQ(refusal(ten, kSquare.width, kSquare.height), kTooComplex);
}

TEST(SvgCost, CountsFilterPrimitivesAndTheSurfacesTheyHold) {
  // A filter's surfaces are three plus its distinct result names, so "a" given twice and "b" make
  // 3 + 2 = 5. With the feImage, the outer filter holds 3 + 2 while the inner one needs 3 + 1,
  // which gives the peak of 9. In the last case one application runs 6 + 2 octaves and 9 + 20
  // kernel cells, the 9 coming from the default 3 × 3 order, and two rectangles double these to 16
  // and 58. A drop shadow counts as a blur.
  const MeasureCase cases[] = {
      {"a filter keeps one surface per distinct result name besides the three it works with",
       bare(R"~(<filter id="f"><feGaussianBlur stdDeviation="2 5" result="a"/><feOffset result="a"/>)~"
            R"~(<feFlood result="b"/><feMerge><feMergeNode in="a"/><feMergeNode in="b"/></feMerge></filter>)~"
            R"~(<rect filter="url(#f)"/>)~"),
       {.element_draws = 2,
        .filter_primitives = 4,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 3}, {Blur, 1}}),
        .peak_surfaces = 5,
        .largest_blur_deviation = 5}},
      {"filters nobody applies run nothing",
       bare(R"~(<filter id="f"><feTurbulence numOctaves="7"/><feMorphology radius="3"/></filter><rect/>)~"),
       {.element_draws = 2, .filter_primitives = 2, .largest_octaves = 7, .largest_morphology_radius = 3}},
      {"only SVG children of an SVG filter are primitives, and lights and transfer functions are not",
       bare(R"~(<feTurbulence numOctaves="9"/><filter id="f" xmlns:x="urn:x"><x:feTurbulence numOctaves="8"/>)~"
            R"~(<feFuncR/><feDistantLight/><g><feOffset/></g><feTile/></filter>)~"
            R"~(<x:filter xmlns:x="urn:x" id="g"><feOffset/></x:filter>)~"
            R"~(<rect filter="url(#f)"/><rect filter="url(#g)"/>)~"),
       {.element_draws = 6,
        .filter_primitives = 1,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 1}}),
        .peak_surfaces = 3}},
      {"prefixes and default namespaces hold within the element that declares them",
       bare(R"~(<s:filter xmlns:s="http://www.w3.org/2000/svg" id="f"><s:feOffset/></s:filter>)~"
            R"~(<g xmlns="urn:x"><filter id="h"><feOffset/></filter></g><filter id="k"><feBlend/></filter>)~"
            R"~(<rect filter="url(#f)"/><rect filter="url(#h)"/><rect filter="url(#k)"/>)~"),
       {.element_draws = 7,
        .filter_primitives = 2,
        .filter_applications = 2,
        .primitive_runs = runs({{Plain, 2}}),
        .peak_surfaces = 3}},
      {"a style declaration wins over the filter attribute",
       bare(R"~(<filter id="a"><feGaussianBlur/></filter><filter id="b"><feOffset/><feFlood/></filter>)~"
            R"~(<rect filter="url(#a)" style="fill:red; FILTER : url('#b')"/>)~"),
       {.element_draws = 2,
        .filter_primitives = 3,
        .filter_applications = 1,
        .primitive_runs = runs({{Plain, 2}}),
        .peak_surfaces = 3}},
      {"each CSS filter function is a filter of one primitive",
       bare(R"~(<filter id="f"><feOffset/></filter>)~"
            R"~(<rect style="filter: blur(2px) drop-shadow(1px 1px 2px rgb(0, 0, 0)) url(#f) grayscale(1)"/>)~"),
       {.element_draws = 2,
        .filter_primitives = 1,
        .filter_applications = 4,
        .primitive_runs = runs({{Plain, 2}, {Blur, 2}}),
        .peak_surfaces = 3}},
      {"an feImage draws its target while its filter holds its surfaces",
       bare(R"~(<filter id="inner"><feOffset result="x"/></filter>)~"
            R"~(<filter id="outer"><feImage href="#s" result="i"/><feOffset result="o"/></filter>)~"
            R"~(<g id="s" filter="url(#inner)"/><rect filter="url(#outer)"/><rect filter="url(#outer)"/>)~"),
       {.element_draws = 6,
        .filter_primitives = 3,
        .filter_applications = 5,
        .primitive_runs = runs({{Plain, 7}}),
        .peak_surfaces = 9}},
      {"kinds, octaves and kernel cells add up over the primitives run",
       bare(R"~(<filter id="f"><feTurbulence numOctaves="6"/><feTurbulence numOctaves="2"/><feConvolveMatrix/>)~"
            R"~(<feConvolveMatrix order="4 5"/><feDiffuseLighting><fePointLight/></feDiffuseLighting>)~"
            R"~(<feSpecularLighting/><feDisplacementMap/><feMorphology radius="1"/><feDropShadow/></filter>)~"
            R"~(<rect filter="url(#f)"/><rect filter="url(#f)"/>)~"),
       {.element_draws = 3,
        .filter_primitives = 9,
        .filter_applications = 2,
        .primitive_runs =
            runs({{Blur, 2}, {Lighting, 4}, {Displacement, 2}, {Turbulence, 4}, {Convolution, 4}, {Morphology, 2}}),
        .octave_runs = 16,
        .kernel_cells = 58,
        .peak_surfaces = 3,
        .largest_octaves = 6,
        .largest_morphology_radius = 1}},
  };
  expect_measures(cases);
}

TEST(SvgCost, StyleSheetRulesCountForEveryElementTheyMightMatch) {
  constexpr std::string_view kBlur = R"~(<filter id="b"><feGaussianBlur/></filter>)~";
  // `blurs` serves as both applications and runs because the filter holds a single primitive. With
  // no application no surface is held either, so the peak is then zero.
  const auto blurred = [](std::uint64_t draws, std::uint64_t blurs) {
    return RenderCost{.element_draws = draws,
                      .filter_primitives = 1,
                      .filter_applications = blurs,
                      .primitive_runs = runs({{Blur, blurs}}),
                      .peak_surfaces = blurs > 0 ? 3u : 0u};
  };
  // A rule counts for an element that fits the last part of its selector, whatever stands before
  // it: "#logo .shadow" counts although nothing has the id "logo", and ":hover" is taken as met.
  // In "fil\74 er" the escape stands for the letter t and the space ends it, so the property reads
  // as filter. The style element counts as a draw, hence 5 in the first case: the root, the style,
  // two rectangles and a circle. Doubled braces are how fmt writes single ones.
  const MeasureCase cases[] = {
      {"a type selector, whatever the case of its letters",
       bare(fmt::format(R"~(<style>Rect {{ filter: url(#b) }}</style>{}<rect/><rect/><circle/>)~", kBlur)),
       blurred(5, 2)},
      {"class and id selectors in lists, compounds and at-rules, with comments and escapes",
       bare(fmt::format(R"~(<style><![CDATA[ /* the shadow */ #logo .shadow {{ /* soft */ filter : blur(3px) }})~"
                        R"~( @media screen {{ #hero, circle.round {{ FILTER: url(#b) !important }} }})~"
                        R"~( g > rect.a:hover {{ fil\74 er: url("#b") }} ]]></style>{})~"
                        R"~(<rect class="x shadow"/><rect id="hero"/><circle class="round"/><rect class="a"/>)~"
                        R"~(<rect class="b"/><rect/>)~",
                        kBlur)),
       blurred(8, 4)},
      {"rules whose subjects nothing drawn has",
       bare(fmt::format(R"~(<style>#nothere {{ filter: url(#b) }} circle {{ filter: url(#b) }})~"
                        R"~( .absent {{ filter: blur(1px) }} filter {{ filter: url(#b) }}</style>{})~"
                        R"~(<rect id="here" class="present"/><rect/>)~",
                        kBlur)),
       blurred(4, 0)},
      {"a universal rule, the root and the style element included",
       bare(fmt::format(R"~(<style>*{{filter:url(#b)}}</style>{}<g><rect/></g>)~", kBlur)), blurred(4, 4)},
      {"a rule adds to the element's own filter",
       bare(fmt::format(R"~(<style>.a{{filter:blur(1px)}}</style>{}<rect class="a" filter="url(#b)"/>)~", kBlur)),
       blurred(3, 2)},
      {"masks, clip paths, markers and patterns",
       bare(R"~(<style>rect{mask:url(#m)} .c{clip-path:url(#c)} path{marker-end:url(#k)} #e{fill:url(#p)})~"
            R"~(</style><filter id="f"><feOffset/></filter><mask id="m"><circle filter="url(#f)"/></mask>)~"
            R"~(<clipPath id="c"><circle filter="url(#f)"/></clipPath><marker id="k"><circle filter="url(#f)"/>)~"
            R"~(</marker><pattern id="p"><circle filter="url(#f)"/></pattern>)~"
            R"~(<rect/><g class="c"/><path/><ellipse id="e"/>)~"),
       {.element_draws = 14,
        .filter_primitives = 1,
        .filter_applications = 4,
        .primitive_runs = runs({{Plain, 4}}),
        .peak_surfaces = 3}},
  };
  expect_measures(cases);
}

// Rules and elements by the tens of thousands: trying every rule on every element, or every rule of
// a subject once for each element that has it, would not come back from these.
TEST(SvgCost, MatchesStyleSheetRulesThroughTheirSubjects) {
  // Trying each rule on each element would take 40,000 × 40,000 = 1.6 billion steps.
  constexpr std::uint64_t kCount = 40'000;
  std::string own_rules;
  std::string shared_rules;
  std::string rectangles;
  for (std::uint64_t i = 0; i < kCount; ++i) {
    // Even rules select by class and odd ones by id. Each rectangle has both a class and an id
    // with its own number, so exactly one rule fits it, and both kinds of lookup are put to work.
    own_rules += i % 2 == 0 ? fmt::format(".c{}{{filter:url(#b)}}", i) : fmt::format("#r{}{{filter:url(#b)}}", i);
    // The same rule is repeated for one subject, so all 40,000 rules fit each rectangle. The
    // applications must multiply to 1.6 billion without being added up one at a time.
    shared_rules += "rect{filter:blur(1px)}";
    rectangles += fmt::format(R"~(<rect class="c{0}" id="r{0}"/>)~", i);
  }
  const RenderCost own = measure(
      bare(fmt::format(R"~(<style>{}</style><filter id="b"><feGaussianBlur/></filter>{})~", own_rules, rectangles)));
  EXPECT_EQ(own.filter_applications, kCount);
  const RenderCost shared = measure(bare(fmt::format("<style>{}</style>{}", shared_rules, rectangles)));
  EXPECT_EQ(shared.filter_applications, kCount * kCount);
}

TEST(SvgCost, ReadsNumOctavesAsAnInteger) {
  // Blanks around the number and a plus sign are accepted. Text that is not a whole number counts
  // as 1, and so does a negative one, but "0" stays 0. A number too large for 64 bits saturates
  // instead of falling back to 1, which would make the heaviest request look like the lightest.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"4", 4},   {" +12 ", 12}, {"0", 0}, {"-3", 1}, {"2.5", 1},
      {"5e1", 1}, {"12px", 1},   {"", 1},  {"+", 1},  {"99999999999999999999999", kSaturated},
  };
  for (const auto& [value, octaves] : cases) {
    SCOPED_TRACE(value);
    const RenderCost cost = measure(bare(fmt::format(R"~(<filter id="f"><feTurbulence numOctaves="{}"/></filter>)~"
                                                     R"~(<rect filter="url(#f)"/><rect filter="url(#f)"/>)~",
                                                     value)));
    EXPECT_EQ(cost.largest_octaves, octaves);
    // Two rectangles apply the filter, so "12" gives 24 octaves. The saturated value is handled
    // apart because doubling it in 64 bits would wrap round to one less than the maximum.
    EXPECT_EQ(cost.octave_runs, octaves == kSaturated ? kSaturated : 2 * octaves);
  }
}

TEST(SvgCost, ReadsKernelOrdersRadiiAndDeviations) {
  struct Case {
    std::string_view primitive;
    std::uint64_t kernel_cells;
    double radius;
    double deviation;
  };
  // An order may be one number for both sides or two separated by blanks or a comma: "5" is 25
  // cells and "3,4" is 12. Zero, a fraction or three numbers fall back to the default 3 × 3, which
  // is 9. A pair of radii or deviations counts by its larger member, and a negative or infinite
  // radius counts as 0.
  const Case cases[] = {
      {R"~(<feConvolveMatrix order="5"/>)~", 25, 0, 0},
      {R"~(<feConvolveMatrix order=" 3,4 "/>)~", 12, 0, 0},
      {R"~(<feConvolveMatrix/>)~", 9, 0, 0},
      {R"~(<feConvolveMatrix order="0"/>)~", 9, 0, 0},
      {R"~(<feConvolveMatrix order="2.5"/>)~", 9, 0, 0},
      {R"~(<feConvolveMatrix order="1 2 3"/>)~", 9, 0, 0},
      {R"~(<feMorphology radius="2 7"/>)~", 0, 7, 0},
      {R"~(<feMorphology radius="+1e2"/>)~", 0, 100, 0},
      {R"~(<feMorphology radius="-3"/>)~", 0, 0, 0},
      {R"~(<feMorphology radius="inf"/>)~", 0, 0, 0},
      {R"~(<feGaussianBlur stdDeviation="3,8"/>)~", 0, 0, 8},
      {R"~(<feDropShadow stdDeviation="6"/>)~", 0, 0, 6},
  };
  for (const auto& [primitive, kernel_cells, radius, deviation] : cases) {
    SCOPED_TRACE(primitive);
    const RenderCost cost =
        measure(bare(fmt::format(R"~(<filter id="f">{}</filter><rect filter="url(#f)"/>)~", primitive)));
    EXPECT_EQ(cost.kernel_cells, kernel_cells);
    EXPECT_EQ(cost.largest_morphology_radius, radius);
    EXPECT_EQ(cost.largest_blur_deviation, deviation);
  }
}

TEST(SvgCost, UserSpaceIsTheViewBoxElseTheDeclaredSize) {
  struct Case {
    std::string_view attributes;
    double width;
    double height;
  };
  // Units are dropped, so "100mm" reads as 100. A viewBox with a zero side is passed over in
  // favour of the declared width and height. If either of those is a percentage or missing, both
  // come out as 0, not just the one that cannot be read.
  const Case cases[] = {
      {R"~(viewBox="0 0 24 12" width="100" height="50")~", 24, 12},
      {R"~(viewBox="-5,-5,24,12")~", 24, 12},
      {R"~(width="100mm" height="50")~", 100, 50},
      {R"~(viewBox="0 0 0 10" width="8" height="9")~", 8, 9},
      {R"~(width="50%" height="50")~", 0, 0},
      {R"~(width="50")~", 0, 0},
      {"", 0, 0},
  };
  for (const auto& [attributes, width, height] : cases) {
    SCOPED_TRACE(attributes);
    const RenderCost cost = measure(fmt::format(R"~(<svg xmlns="http://www.w3.org/2000/svg" {}/>)~", attributes));
    EXPECT_EQ(cost.user_width, width);
    EXPECT_EQ(cost.user_height, height);
  }
}

TEST(SvgCost, TextThatIsNotXmlCostsNothing) {
  // The last text breaks off after a complete rect, so elements seen before the error must not
  // leave counts behind.
  for (std::string_view text : {"", "not xml", "<svg><g></svg>", "<?xml version=\"1.0\"?>", "<svg><rect/>"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(measure(text), RenderCost{});
  }
}

// `levels` groups, each drawing the one before `fan_out` times; the first holds `body`.
std::string use_fan_out(int levels, int fan_out, std::string_view body) {
  // The number of copies of `body` drawn is `fan_out` to the power `levels`, while the markup
  // grows only with their product. Two levels of ten draw it 100 times from 21 uses, counting the
  // one at the end.
  std::string defs = fmt::format(R"~(<g id="l0">{}</g>)~", body);
  // Each level refers to the one before it alone, so the references form no cycle.
  for (int level = 1; level <= levels; ++level) {
    defs += fmt::format(R"~(<g id="l{}">)~", level);
    for (int use = 0; use < fan_out; ++use) defs += fmt::format(R"~(<use href="#l{}"/>)~", level - 1);
    defs += "</g>";
  }
  return fmt::format(R"~(<defs>{}</defs><use href="#l{}"/>)~", defs, levels);
}

// A walk that expanded every use, or recursed once per level, would not come back from these.
TEST(SvgCost, WalksEachElementOnceHoweverDeepOrMultipliedTheDrawing) {
  // One stack frame for each of these levels could exhaust the stack, so the depth itself is the
  // test. The groups count once each, and the root makes 200,001.
  constexpr int kDepth = 200'000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<g>";
  for (int i = 0; i < kDepth; ++i) deep += "</g>";
  EXPECT_EQ(measure(bare(deep)).element_draws, kDepth + 1);

  // Eighty doublings ask for 2 to the power 80 rectangles, more than 64 bits hold, so the draws,
  // the applications and the runs must each saturate.
  const RenderCost doubled =
      measure(bare(R"~(<filter id="f"><feOffset/></filter>)~" + use_fan_out(80, 2, R"~(<rect filter="url(#f)"/>)~")));
  EXPECT_EQ(doubled.element_draws, kSaturated);
  EXPECT_EQ(doubled.filter_applications, kSaturated);
  EXPECT_EQ(doubled.primitive_runs, runs({{Plain, kSaturated}}));
}

TEST(SvgCost, DocumentsOfMoreElementsThanTheRendererLoadsAreNotWalked) {
  constexpr int kLoaded = 1'000'000;
  std::string groups;
  // The loop starts at 1 because the root is an element too: 999,999 groups and the root make
  // exactly the million that is still walked.
  for (int i = 1; i < kLoaded; ++i) groups += "<g/>";
  EXPECT_EQ(measure(bare(groups)).element_draws, kLoaded);
  // One element more and the draws alone saturate. The other fields keep their defaults, as the
  // drawing is not walked.
  EXPECT_EQ(measure(bare(groups + "<g/>")), RenderCost{.element_draws = kSaturated});
}

// The octaves are passed as text and go into the attribute unchanged.
std::string turbulence(std::string_view octaves) {
  return sized(fmt::format(R"~(<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="{}"/></filter>)~"
                           R"~(<rect width="1200" height="1200" filter="url(#t)"/>)~",
                           octaves));
}

// Each offset has a result name of its own and so holds a surface. With the three working ones,
// 100 offsets need 103 surfaces: 412 MiB on the square canvas, which fits in 768 MiB, but more
// than 3.8 GiB on the wide one. With 300 offsets the square canvas needs 1,212 MiB and is refused
// too.
std::string named_offsets(int count) {
  std::string primitives;
  for (int i = 0; i < count; ++i) primitives += fmt::format(R"~(<feOffset dx="1" result="r{}"/>)~", i);
  return sized(
      fmt::format(R"~(<filter id="f">{}</filter><rect width="8192" height="1200" filter="url(#f)"/>)~", primitives),
      8192, 1200);
}

// Filters on nested groups do not add up their surfaces, as the universal rule above shows with a
// peak of 3 for three filtered levels. The depth therefore costs work, one blur of the canvas for
// each group, and the expected reason is complexity and not memory.
std::string nested_blurs(int depth) {
  std::string body = R"~(<filter id="b"><feGaussianBlur stdDeviation="4"/></filter>)~";
  for (int i = 0; i < depth; ++i) body += R"~(<g filter="url(#b)">)~";
  body += R"~(<rect width="8192" height="1200"/>)~";
  for (int i = 0; i < depth; ++i) body += "</g>";
  return sized(body, 8192, 1200);
}

// An outline filter written for a 24-unit icon: half a unit is 21 pixels at 1024 × 1024.
std::string small_icon_outlines(int uses) {
  // The path sits in defs, so the outline runs once for each use and not once more in place.
  std::string body = R"~(<filter id="o"><feMorphology operator="dilate" radius="0.5"/></filter>)~"
                     R"~(<defs><path id="p" d="M4 4h16v16H4z" filter="url(#o)"/></defs>)~";
  for (int i = 0; i < uses; ++i) body += R"~(<use href="#p"/>)~";
  return fmt::format(R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">{}</svg>)~", body);
}

// The same 3,000 blurs can be asked for in two ways: by a filter attribute on each rectangle, or
// by a style sheet in `head` with `attributes` left empty. Both must be refused.
std::string blurred_rectangles(std::string_view attributes, std::string_view head) {
  std::string body = fmt::format(R"~({}<filter id="b"><feGaussianBlur stdDeviation="4"/></filter>)~", head);
  for (int i = 0; i < 3'000; ++i) body += fmt::format(R"~(<rect width="10" height="10" {}/>)~", attributes);
  return sized(body);
}

TEST(SvgCost, RefusesDocumentsThatWouldExhaustTheRenderer) {
  struct Case {
    std::string_view name;
    std::string document;
    std::vector<Canvas> canvases;
    std::string_view reason;
  };
  // Three levels of ten uses draw the blurred rectangle 1,000 times.
  const std::string blurred_fan_out =
      sized(R"~(<filter id="b"><feGaussianBlur stdDeviation="5"/></filter>)~" +
            use_fan_out(3, 10, R"~(<rect width="1200" height="1200" filter="url(#b)"/>)~"));
  // Each case names the canvases on which it must be refused, because a document too heavy for the
  // wide canvas may fit the square one, as 100 named results do. The reason is checked too, so a
  // case refused for the wrong budget fails.
  const Case cases[] = {
      {"a million turbulence octaves", turbulence("1000000"), {kSquare, kWide}, kTooComplex},
      {"a thousand turbulence octaves", turbulence("1000"), {kSquare, kWide}, kTooComplex},
      {"100 named results", named_offsets(100), {kWide}, kTooMuchMemory},
      {"300 named results", named_offsets(300), {kSquare, kWide}, kTooMuchMemory},
      {"ten uses of ten uses of ten uses of a blurred shape", blurred_fan_out, {kSquare, kWide}, kTooComplex},
      {"40 levels of uses drawing the level below twice",
       sized(use_fan_out(40, 2, "<rect/>")),
       {kSquare, kWide},
       kTooComplex},
      {"a blurred group nested 250 deep", nested_blurs(250), {kWide}, kTooComplex},
      {"a million plain draws", sized(use_fan_out(6, 10, "<rect/>")), {kSquare, kWide}, kTooComplex},
      {"an icon's outline drawn 20 times", small_icon_outlines(20), {kSquare, kWide}, kTooComplex},
      {"3,000 blurred rectangles", blurred_rectangles(R"~(filter="url(#b)")~", ""), {kSquare, kWide}, kTooComplex},
      {"3,000 rectangles blurred by a style sheet",
       blurred_rectangles("", "<style>rect{filter:url(#b)}</style>"),
       {kSquare, kWide},
       kTooComplex},
  };
  for (const auto& [name, document, canvases, reason] : cases) {
    const RenderCost cost = measure(document);
    for (const auto [width, height] : canvases) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", name, width, height));
      EXPECT_EQ(refusal(cost, width, height), reason);
    }
  }
}

// The markup does not tell how much of the canvas each element covers, so every draw is priced as
// if it covered all of it, within what the renderer draws before its CPU limit.
TEST(SvgCost, PricesEveryDrawAsIfItCoveredTheCanvas) {
  // The rectangles tile the drawing in steps of 2 units, 600 to a row, without overlapping: number
  // 601 lies at x = 2, y = 2. Together they fill about 434 rows of the 600.
  std::string small;
  for (int i = 0; i < 260'000; ++i)
    small += fmt::format(R"~(<rect x="{}" y="{}" width="2" height="2"/>)~", i % 600 * 2, i / 600 % 600 * 2);
  const RenderCost rectangles = measure(sized(small));
  EXPECT_EQ(rectangles.element_draws, 260'001);
  // 1200 × 1200 is the square canvas of the default outputs.
  for (const auto [width, height] : {kSquare, Canvas{1200, 1200}}) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    EXPECT_EQ(refusal(rectangles, width, height), std::nullopt);
  }
  // Small as they are, 260,001 draws are far above the 13,367 allowed on this canvas.
  EXPECT_EQ(refusal(rectangles, kWide.width, kWide.height), kTooComplex);
  // A hundred thousand rectangles covering the canvas, through uses of uses: about 6 s to draw.
  const RenderCost fan_out = measure(sized(use_fan_out(5, 10, R"~(<rect width="1200" height="1200"/>)~")));
  // Each level costs 1 + 10 × (1 + the level below), starting from 2 for the first group and its
  // rectangle: 31, 321, 3,221, 32,221, 322,221. The final use and the root bring this to 322,223
  // draws, under the square canvas's limit of 367,452.
  EXPECT_EQ(refusal(fan_out, kSquare.width, kSquare.height), std::nullopt);
}

TEST(SvgCost, AcceptsOrdinaryArtwork) {
  // These guard the other side of the budgets: limits tightened to refuse more of the heavy
  // documents must still let this artwork through on both canvases.
  const std::pair<std::string_view, std::string> cases[] = {
      {"the bundled example logo",
       test_support::read_text(std::filesystem::path(TESSEL_SOURCE_DIR) / "examples/logo.svg")},
      {"shapes and a gradient",
       sized(R"~(<defs><linearGradient id="g"><stop offset="0"/><stop offset="1" stop-color="red"/>)~"
             R"~(</linearGradient></defs><circle cx="600" cy="600" r="500" fill="url(#g)"/>)~"
             R"~(<g fill="#fff"><path d="M300 300h600v600z"/><rect x="500" y="500" width="200" height="200"/></g>)~")},
      {"a drop shadow",
       sized(R"~(<filter id="shadow" x="-10%" y="-10%" width="130%" height="130%">)~"
             R"~(<feGaussianBlur in="SourceAlpha" stdDeviation="12" result="blur"/>)~"
             R"~(<feOffset in="blur" dx="8" dy="8" result="offset"/><feFlood flood-opacity=".4" result="colour"/>)~"
             R"~(<feComposite in="colour" in2="offset" operator="in" result="shadow"/>)~"
             R"~(<feMerge><feMergeNode in="shadow"/><feMergeNode in="SourceGraphic"/></feMerge></filter>)~"
             R"~(<g filter="url(#shadow)"><circle cx="600" cy="600" r="400" fill="#2563eb"/></g>)~")},
      {"a symbol used a few times",
       sized(R"~(<symbol id="leaf" viewBox="0 0 10 10"><path d="M0 10C0 0 10 0 10 0 10 10 0 10 0 10z"/></symbol>)~"
             R"~(<use href="#leaf" width="300" height="300"/><use href="#leaf" x="600" width="300" height="300"/>)~"
             R"~(<use xlink:href="#leaf" y="600" width="300" height="300")~"
             R"~( xmlns:xlink="http://www.w3.org/1999/xlink"/>)~"
             R"~(<use href="#leaf" x="600" y="600" width="300" height="300" transform="rotate(90 750 750)"/>)~")},
      {"a four-octave turbulence texture", turbulence("4")},
      {"a one-pixel outline", sized(R"~(<filter id="o"><feMorphology operator="dilate" radius="1"/></filter>)~"
                                    R"~(<path d="M100 100h1000v1000z" filter="url(#o)"/>)~")},
  };
  for (const auto& [name, document] : cases) {
    const RenderCost cost = measure(document);
    // A document that fails to parse costs nothing and would pass the checks below without testing
    // anything. More than one draw shows that something besides the root was read.
    EXPECT_GT(cost.element_draws, 1) << name;
    for (const auto [width, height] : {kSquare, kWide}) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", name, width, height));
      EXPECT_EQ(refusal(cost, width, height), std::nullopt);
    }
  }
}

TEST(SvgCost, RefusalHoldsToItsBudgetsWithoutOverflowing) {
  struct Case {
    std::string_view name;
    RenderCost cost;
    Canvas canvas;
    std::optional<std::string_view> reason;
  };
  // Scaling this radius to pixels multiplies 1e300 by about 1,024 / 1e-300, which is past the
  // largest double, near 1.8e308, before it is even squared.
  const RenderCost huge_radius{.largest_morphology_radius = 1e300, .user_width = 1e-300, .user_height = 1e-300};
  RenderCost outline_once = huge_radius;
  // The two costs differ in their runs alone. One run must be accepted and twenty refused, so a
  // single run needs a finite price even where its radius overflows.
  outline_once.primitive_runs = runs({{Morphology, 1}});
  RenderCost outline_twenty_times = huge_radius;
  outline_twenty_times.primitive_runs = runs({{Morphology, 20}});
  // Limits are tested in pairs, the last value accepted and the first refused, so a change to a
  // budget or a price shows up here as an exact number. The 1 × 1 canvases make the pixel count as
  // small as it can be, which leaves the saturated count to cause the refusal, and a product that
  // wrapped round could let it through. With no canvas there is nothing to draw, so even saturated
  // counts are accepted.
  const Case cases[] = {
      {"768 MiB of surfaces", {.peak_surfaces = 192}, kSquare, std::nullopt},
      {"one surface more", {.peak_surfaces = 193}, kSquare, kTooMuchMemory},
      {"367,452 draws", {.element_draws = 367'452}, kSquare, std::nullopt},
      {"one draw more", {.element_draws = 367'453}, kSquare, kTooComplex},
      {"13,367 draws on the widest canvas", {.element_draws = 13'367}, kWide, std::nullopt},
      {"one draw more there", {.element_draws = 13'368}, kWide, kTooComplex},
      {"saturated draws", {.element_draws = kSaturated}, {1, 1}, kTooComplex},
      {"no canvas", {.filter_applications = kSaturated, .peak_surfaces = kSaturated}, {0, 0}, std::nullopt},
      {"saturated surfaces", {.peak_surfaces = kSaturated}, {1, 1}, kTooMuchMemory},
      {"saturated octaves", {.octave_runs = kSaturated}, {1, 1}, kTooComplex},
      {"saturated kernel cells", {.kernel_cells = kSaturated}, {1, 1}, kTooComplex},
      {"saturated plain runs", {.primitive_runs = runs({{Plain, kSaturated}})}, {1, 1}, kTooComplex},
      {"a radius too large to square, once", outline_once, kSquare, std::nullopt},
      {"a radius too large to square, twenty times", outline_twenty_times, kSquare, kTooComplex},
  };
  for (const auto& [name, cost, canvas, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(cost, canvas.width, canvas.height), reason);
  }
}

}  // namespace
}  // namespace tessel::core::svg_cost
