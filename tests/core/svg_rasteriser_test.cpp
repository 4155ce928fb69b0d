#include "input/svg_rasteriser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "input/svg_load.h"
#include "support/files.h"
#include "svg_testing.h"

namespace tessel::core::svg_rasteriser {
namespace {

using namespace std::chrono_literals;

using testing::kPngProbe;
using testing::svg;

SvgTree parsed(std::string_view text) {
  auto tree = svg_input::parse(text, 52'428'800, kPngProbe);
  EXPECT_TRUE(tree) << tree.error().display();
  return std::move(*tree);
}

// A child that is not a renderer at all, standing in for one that misbehaves.
Launch shell(std::string script) { return {.executable = "/bin/sh", .arguments = {"-c", std::move(script)}}; }

// A document whose filter asks the renderer for a day of CPU at 1200 × 1200.
const std::string kTurbulence =
    svg(R"d(<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="1000000"/></filter>)d"
        R"d(<rect width="1200" height="1200" filter="url(#t)"/>)d",
        "1200", "1200");

// A hundred named filter results, every one of them a canvas-sized surface the renderer keeps.
std::string named_results() {
  std::string primitives;
  for (int i = 0; i < 100; ++i) primitives += "<feOffset dx=\"1\" result=\"r" + std::to_string(i) + "\"/>";
  return svg("<filter id=\"f\">" + primitives + "</filter><rect width=\"8192\" height=\"1200\" filter=\"url(#f)\"/>",
             "8192", "1200");
}

// The child draws exactly what this process would: the same words for every pixel.
TEST(SvgRasteriser, ChildDrawsTheSamePixelsAsTheRenderer) {
  const std::string sample = test_support::read_text(std::string(TESSEL_SOURCE_DIR) + "/examples/logo.svg");
  const std::string documents[] = {
      sample,
      svg(R"d(<defs><linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f" )d"
          R"d(stop-opacity="0.3"/></linearGradient><clipPath id="c"><circle cx="50" cy="50" r="40"/></clipPath>)d"
          R"d(</defs><rect width="100" height="100" fill="url(#g)" clip-path="url(#c)"/>)d",
          "100", "100"),
      svg(R"d(<filter id="s"><feGaussianBlur stdDeviation="3"/><feOffset dx="4" dy="4"/></filter>)d"
          R"d(<g filter="url(#s)"><path d="M10 80 Q 50 0 90 80 Z" fill="#336699" opacity="0.7"/></g>)d",
          "100", "90"),
      svg(R"d(<text x="10" y="60" font-size="40" font-family="sans-serif">Tessel</text>)d", "200", "100"),
  };
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{512, 512}, {1024, 1024}, {300, 200}, {640, 320}};
  for (std::size_t i = 0; i < std::size(documents); ++i) {
    SCOPED_TRACE(i);
    const SvgTree tree = parsed(documents[i]);
    const auto [width, height] = sizes[i];
    const auto here = tree.draw(width, height);
    ASSERT_TRUE(here) << here.error();
    const auto there = rasterise(tree.text(), width, height);
    ASSERT_TRUE(there) << reason(there.error());
    EXPECT_EQ(there->width, width);
    EXPECT_EQ(there->height, height);
    EXPECT_TRUE(there->pixels == here->pixels);
  }
}

TEST(SvgRasteriser, EveryWayAChildCanFailIsNamed) {
  struct Case {
    std::string name;
    Launch launch;
    Failure want;
  };
  const std::string canvas_bytes = std::to_string(2 * 2 * 4);
  std::vector<Case> cases = {
      {"no such executable", {.executable = "/nonexistent/tessel"}, Failure::RendererFailed},
      {"killed by a signal", shell("kill -SEGV $$"), Failure::RendererFailed},
      {"too few bytes", shell("printf abc >&4"), Failure::RendererFailed},
      {"too many bytes", shell("head -c " + canvas_bytes + " /dev/zero >&4; printf x >&4"), Failure::RendererFailed},
      {"right size, failed exit", shell("head -c " + canvas_bytes + " /dev/zero >&4; exit 1"), Failure::RendererFailed},
      {"allocator gave up", shell("echo 'memory allocation of 4096 bytes failed' >&2; kill -ABRT $$"),
       Failure::MemoryLimit},
      {"asleep past the deadline", shell("exec sleep 30"), Failure::TimeLimit},
  };
  cases.back().launch.limits.wall = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = rasterise(svg("", "2", "2"), 2, 2, c.launch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
  }
}

TEST(SvgRasteriser, AnyChildSendingTheWholeCanvasAndExitingCleanlyIsBelieved) {
  const auto result = rasterise(svg("", "2", "2"), 2, 2, shell("printf 'ABCDEFGHIJKLMNOP' >&4"));
  ASSERT_TRUE(result) << reason(result.error());
  EXPECT_EQ(result->pixels.size(), 4u);
  EXPECT_EQ(result->pixels[0], 0x44434241u);  // "ABCD" in this machine's byte order
}

// The renderer itself held to its limits: these documents would run for a day or take gigabytes.
TEST(SvgRasteriser, TheRendererIsHeldToItsLimits) {
  Launch tight;
  tight.limits = {.cpu = 1s, .memory_bytes = std::uint64_t{256} << 20, .wall = 60s};
  auto result = rasterise(parsed(kTurbulence).text(), 1200, 1200, tight);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Failure::TimeLimit);
  if (!kMemoryLimitHeld) return;
  result = rasterise(parsed(named_results()).text(), 8192, 1200, tight);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Failure::MemoryLimit);
}

// Documents priced beyond the limits are refused before any child starts (the launch here could not
// start one); the others fail in the child, and every failure names the canvas and the reason.
TEST(SvgRasteriser, RenderFailuresBecomeTheRasterisingMessage) {
  const Launch nowhere{.executable = "/nonexistent/tessel"};
  Launch tight;
  tight.limits = {.cpu = 1s, .memory_bytes = std::uint64_t{256} << 20, .wall = 60s};
  const std::string fifty_octaves =
      svg(R"d(<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="50"/></filter>)d"
          R"d(<rect width="1200" height="1200" filter="url(#t)"/>)d",
          "1200", "1200");
  struct Case {
    std::string name;
    std::string document;
    std::uint32_t short_side;
    Launch launch;
    std::string want;
  };
  const Case cases[] = {
      {"turbulence bomb", kTurbulence, 1200, nowhere, "1200x1200: time limit exceeded"},
      {"named results", named_results(), 1200, nowhere, "8192x1200: memory limit exceeded"},
      {"affordable on paper, not in a second", fifty_octaves, 1200, tight, "1200x1200: time limit exceeded"},
      {"crashing renderer", svg("", "10", "20"), 512, shell("kill -TERM $$"), "512x1024: renderer failed"},
      {"renderer that cannot start", svg("", "10", "20"), 512, nowhere, "512x1024: renderer failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = render_svg_tree(parsed(c.document), c.short_side, c.launch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), ZevodonError::invalid_input("SVG could not be rasterised at " + c.want).debug());
  }
}

// Only a request in the exact form this program makes turns it into a renderer.
TEST(SvgRasteriser, ServesOnlyWhenStartedAsTheRenderer) {
  ASSERT_EQ(std::getenv("TESSEL_INTERNAL_RASTERISER"), nullptr);
  EXPECT_EQ(serve_request(), std::nullopt);
  ::setenv("TESSEL_INTERNAL_RASTERISER", "5,6", 1);
  EXPECT_EQ(serve_request(), 2);
  EXPECT_EQ(std::getenv("TESSEL_INTERNAL_RASTERISER"), nullptr) << "the variable is not passed on";
}

}  // namespace
}  // namespace tessel::core::svg_rasteriser
