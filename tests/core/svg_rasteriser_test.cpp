#include "svg/parent_rasteriser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/forked_run.h"
#include "support/scratch_folder.h"
#include "svg/canvas_size.h"
#include "svg/child_input.h"
#include "svg/child_serve.h"
#include "svg/child_tree.h"
#include "svg/protocol.h"
#include "svg_testing.h"

namespace tessel::core::svg_rasteriser {
namespace {

using namespace std::chrono_literals;

using testing::cascade;
using testing::kPngProbe;
using testing::svg;

constexpr std::uint64_t kByteLimit = 52'428'800;

std::expected<Drawing, ZevodonError> drawn(std::string_view document, std::uint32_t short_side,
                                           const Launch& launch = {}) {
  return render(document, {.short_side = short_side, .byte_limit = kByteLimit}, launch);
}

// The error's message, or "drawn" when there is none.
std::string outcome(const std::expected<Drawing, ZevodonError>& drawing) {
  if (drawing) return "drawn";
  EXPECT_EQ(drawing.error().kind(), ErrorKind::InvalidInput);
  return drawing.error().message();
}

// A child that is not a renderer at all, standing in for one that misbehaves.
Launch shell(std::string script) { return {.executable = "/bin/sh", .arguments = {"-c", std::move(script)}}; }

Launch tight() {
  Launch launch;
  launch.limits.cpu = 1s;
  launch.limits.memory_bytes = std::uint64_t{256} << 20;
  return launch;
}

// Frames in this machine's layout, as a child sends them.
std::string frame(protocol::FrameType type, std::string_view payload) {
  const protocol::FrameHeader header{.type = type, .length = payload.size()};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(payload);
}

std::string parsed_frame(float width, float height) {
  const protocol::IntrinsicSize size{width, height};
  return frame(protocol::FrameType::Parsed, {reinterpret_cast<const char*>(&size), sizeof size});
}

// A child that writes `answer` (kept in a file of `folder`) to its response channel, then runs `then`.
Launch answering(const test_support::ScratchFolder& folder, std::string_view answer, std::string_view then = "") {
  static int count = 0;
  const auto path = folder.write(fmt::format("answer-{}", count++), answer);
  return shell(fmt::format("cat '{}' >&4; {}", path.string(), then));
}

// A document whose filter, cheap on paper, takes the renderer several seconds at 1200 × 1200.
const std::string kFiftyOctaves =
    svg(R"d(<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="50"/></filter>)d"
        R"d(<rect width="1200" height="1200" filter="url(#t)"/>)d",
        "1200", "1200");

// The child draws exactly what the renderer draws in this process, made straight.
TEST(SvgRasteriser, ChildDrawsTheSamePixelsAsTheRenderer) {
  const std::string sample = test_support::read_text(std::string(TESSEL_SOURCE_DIR) + "/examples/logo.svg");
  const std::pair<std::string, std::uint32_t> documents[] = {
      {sample, 512},
      {svg(R"d(<defs><linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f" )d"
           R"d(stop-opacity="0.3"/></linearGradient><clipPath id="c"><circle cx="50" cy="50" r="40"/></clipPath>)d"
           R"d(</defs><rect width="100" height="100" fill="url(#g)" clip-path="url(#c)"/>)d",
           "100", "100"),
       1024},
      {svg(R"d(<filter id="s"><feGaussianBlur stdDeviation="3"/><feOffset dx="4" dy="4"/></filter>)d"
           R"d(<g filter="url(#s)"><path d="M10 80 Q 50 0 90 80 Z" fill="#336699" opacity="0.7"/></g>)d",
           "100", "90"),
       200},
      {svg(R"d(<text x="10" y="60" font-size="40" font-family="sans-serif">Tessel</text>)d", "200", "100"), 320},
  };
  for (const auto& [document, short_side] : documents) {
    SCOPED_TRACE(short_side);
    const auto tree = svg_input::parse(document, kByteLimit, kPngProbe);
    ASSERT_TRUE(tree);
    const auto size = svg_canvas::size_for(tree->width(), tree->height(), short_side);
    ASSERT_TRUE(size);
    auto here = tree->draw(size->width, size->height);
    ASSERT_TRUE(here) << here.error();
    const auto want = to_straight_rgba(*here);

    const auto there = drawn(document, short_side);
    ASSERT_TRUE(there) << there.error().display();
    EXPECT_EQ(there->width, tree->width());
    EXPECT_EQ(there->height, tree->height());
    ASSERT_EQ(there->image.width(), size->width);
    ASSERT_EQ(there->image.height(), size->height);
    const auto got = there->image.samples<std::uint8_t>();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
  }
}

// Whatever the child does, the answer counts only when it comes whole, in order and within bounds,
// and the child exits cleanly; each failure names the stage it broke in.
TEST(SvgRasteriser, EveryWayAChildCanFailIsNamed) {
  using protocol::FrameType;
  test_support::ScratchFolder folder;
  const std::string parsed = parsed_frame(2, 2);
  const std::string pixels = frame(FrameType::Pixels, std::string(2 * 2 * 4, '\x7F'));
  struct Case {
    std::string name;
    Launch launch;
    std::string want;
  };
  std::vector<Case> cases = {
      {"no such executable", {.executable = "/nonexistent/tessel"}, "Cannot parse SVG: renderer failed"},
      {"killed by a signal", shell("kill -SEGV $$"), "Cannot parse SVG: renderer failed"},
      {"killed once the size was told", answering(folder, parsed, "kill -SEGV $$"),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"pixels before the size", answering(folder, pixels + parsed), "Cannot parse SVG: renderer failed"},
      {"too few pixels", answering(folder, parsed + pixels.substr(0, pixels.size() - 1)),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"pixels for another canvas", answering(folder, parsed + frame(FrameType::Pixels, std::string(20, 'x'))),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"bytes after the answer", answering(folder, parsed + pixels + "x"),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"whole, then a failed exit", answering(folder, parsed + pixels, "exit 1"),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"a frame of no known type", answering(folder, parsed + frame(FrameType{99}, "")),
       "SVG could not be rasterised at 2x2: renderer failed"},
      {"a refusal too long to hold",
       answering(folder, frame(FrameType::Refused, std::string(protocol::kMaxMessageBytes + 1, 'x'))),
       "Cannot parse SVG: renderer failed"},
      {"allocator gave up", shell("echo 'memory allocation of 4096 bytes failed' >&2; kill -ABRT $$"),
       "Cannot parse SVG: memory limit exceeded"},
      {"its own refusal", answering(folder, frame(FrameType::Refused, "SVG declares no usable dimensions")),
       "SVG declares no usable dimensions"},
      {"asleep, using no CPU", shell("exec sleep 30"), "Cannot parse SVG: the renderer stopped responding"},
  };
  cases.back().launch.limits.stall = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(drawn(svg("", "2", "2"), 2, c.launch)), c.want);
  }

  const auto believed = drawn(svg("", "2", "2"), 2, answering(folder, parsed + pixels));
  ASSERT_TRUE(believed) << believed.error().display();
  EXPECT_EQ(believed->image.samples<std::uint8_t>()[0], 0x7F);
}

// The markup comes after the pixels; a child that fails to send it costs the served file alone.
TEST(SvgRasteriser, AMarkupThatDoesNotArriveFailsAlone) {
  using protocol::FrameType;
  test_support::ScratchFolder folder;
  const std::string drawing = parsed_frame(2, 2) + frame(FrameType::Pixels, std::string(16, '\0'));
  const Request request{.short_side = 2, .markup = true, .byte_limit = kByteLimit};
  struct Case {
    std::string name;
    Launch launch;
    std::string want;
  };
  const Case cases[] = {
      {"sent", answering(folder, drawing + frame(FrameType::Markup, "<rect/>")), "<rect/>"},
      {"refused", answering(folder, drawing + frame(FrameType::MarkupRefused, "too big")), "error: too big"},
      {"killed before it", answering(folder, drawing, "kill -SEGV $$"),
       "error: The served SVG could not be made: renderer failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = render(svg("", "2", "2"), request, c.launch);
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->markup);
    EXPECT_EQ(*result->markup ? **result->markup : "error: " + result->markup->error().message(), c.want);
  }
  const auto real = render(svg(R"(<rect width="2" height="2"/>)", "2", "2"), request);
  ASSERT_TRUE(real && real->markup && *real->markup);
  EXPECT_EQ(**real->markup, R"(<rect width="2" height="2"/>)");

  // Served, every ">" of the text becomes "&gt;": four times the bytes, past twice the limit.
  const std::string escaped = svg("<text>" + std::string(400, '>') + "</text>", "2", "2");
  const auto oversized = render(escaped, {.short_side = 2, .markup = true, .byte_limit = escaped.size()});
  ASSERT_TRUE(oversized && oversized->markup);
  ASSERT_FALSE(*oversized->markup);
  EXPECT_EQ(oversized->markup->error().message(), "The served SVG would exceed twice the byte limit");
}

// A child that keeps moving, however slowly, is waited for: only its CPU time stops it.
TEST(SvgRasteriser, ASlowChildIsNotTakenForAStuckOne) {
  test_support::ScratchFolder folder;
  const std::string answer = parsed_frame(2, 2) + frame(protocol::FrameType::Pixels, std::string(16, '\0'));
  std::string script;
  for (std::size_t part = 0; part < 4; ++part) {
    const auto path = folder.write(fmt::format("part-{}", part),
                                   answer.substr(part * answer.size() / 4, answer.size() / 4 + (part == 3 ? 4 : 0)));
    script += fmt::format("sleep 0.2; cat '{}' >&4; ", path.string());
  }
  Launch launch = shell(script);
  launch.limits.stall = 300ms;
  const auto result = drawn(svg("", "2", "2"), 2, launch);
  EXPECT_TRUE(result) << result.error().display();
}

// The renderer held to its limits, each stage named: the parse of a quadratic cascade, the drawing of
// an expensive filter, and a canvas larger than the memory allows.
TEST(SvgRasteriser, TheRendererIsHeldToItsLimits) {
  Launch small_memory;
  small_memory.limits.memory_bytes = std::uint64_t{200} << 20;
  struct Case {
    std::string name;
    std::string document;
    std::uint32_t short_side;
    Launch launch;
    bool memory = false;
  };
  const Case cases[] = {
      {"cascade", cascade(20'000), 16, tight(), false},
      {"fifty octaves", kFiftyOctaves, 1200, tight(), false},
      {"canvas", svg("", "8192", "4096"), 4096, small_memory, true},
  };
  const std::string want[] = {"Cannot parse SVG: time limit exceeded",
                              "SVG could not be rasterised at 1200x1200: time limit exceeded",
                              "SVG could not be rasterised at 8000x4000: memory limit exceeded"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].memory && !kMemoryLimitHeld) continue;
    EXPECT_EQ(outcome(drawn(cases[i].document, cases[i].short_side, cases[i].launch)), want[i]);
  }
}

// What `work` says in a forked process holding the given hard limit.
std::string with_hard_limit(int resource, rlim_t limit, const std::function<std::string()>& work) {
  return test_support::run_in_child([&] {
           const rlimit lowered{limit, limit};
           return ::setrlimit(resource, &lowered) == 0 ? work() : std::string("setrlimit failed");
         })
      .said;
}

// An administrator's hard limits bind the child too, and a drawable document is still drawn under
// them, whoever runs the program: the child lowers its own limits to them and never tries to raise.
TEST(SvgRasteriser, InheritedHardLimitsAreKeptAndStillDraw) {
  const std::string document = svg(R"(<rect width="10" height="10" fill="#00f"/>)");
  const auto limits = [] {
    const Limits inherited = within_inherited(kDefaultLimits);
    return fmt::format("{} s, {} MB", inherited.cpu.count(), inherited.memory_bytes / 1'000'000);
  };
  EXPECT_EQ(with_hard_limit(RLIMIT_CPU, 10, [&] { return limits() + ", " + outcome(drawn(document, 64)); }),
            "10 s, 805 MB, drawn");
  if (!kMemoryLimitHeld) return;
  // An address-space limit binds this copy of the test program too, which earlier tests may have
  // grown past it; tests/e2e/renderer_test.cpp has the tool itself draw under one.
  EXPECT_EQ(with_hard_limit(RLIMIT_AS, 700'000'000, limits), "20 s, 700 MB");
  // Too little to start the renderer at all is reported as the limit it is.
  EXPECT_EQ(with_hard_limit(RLIMIT_AS, 80'000'000, [&] { return outcome(drawn(document, 64)); }),
            "Cannot parse SVG: memory limit exceeded");
}

// Only a start by this program, naming its real parent and channel, turns it into a renderer; any
// other value is dropped and the program runs as usual.
TEST(SvgRasteriser, ServesOnlyWhenStartedAsTheRenderer) {
  ASSERT_EQ(std::getenv("TESSEL_INTERNAL_RASTERISER"), nullptr);
  EXPECT_EQ(serve_request(), std::nullopt);
  const std::string values[] = {"",
                                "x",
                                "3,4",
                                fmt::format("{}:3:4", ::getppid()),
                                fmt::format("{}:5:6", ::getppid()),
                                fmt::format("{}:3:4", ::getpid())};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ::setenv("TESSEL_INTERNAL_RASTERISER", value.c_str(), 1);
    EXPECT_EQ(serve_request(), std::nullopt);
    EXPECT_EQ(std::getenv("TESSEL_INTERNAL_RASTERISER"), nullptr) << "the variable is not passed on";
  }
}

}  // namespace
}  // namespace tessel::core::svg_rasteriser
