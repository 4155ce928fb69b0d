/*
 * Checks the progress line drawn by Output::progress, comparing the exact bytes that a fake
 * terminal records. A test builds an Output from the fake's seam, takes a Progress handle from it
 * and changes the message through update callbacks. Some tests let real time pass so that the
 * ticker can draw, while others freeze the fake's clock and move it by hand to make the number of
 * draws exact. What dropping the handle writes can only be checked after its scope or optional has
 * ended.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_terminal.h"
#include "output.h"

namespace tessel::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;

constexpr std::string_view kErase = "\r\x1b[2K";

// Waits, without a time limit that a slow machine could miss, for the writes to satisfy `ready`.
template <class Ready>
bool wait_for_writes(const FakeTerminal& fake, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The predicate runs on the calling thread about every 5 ms, so it may also act; the
    // throttling test advances the fake clock inside it.
    if (ready(fake.writes())) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Strips every leading erase sequence, not just one. The result is a view into the caller's
// string, which must outlive it.
std::string_view without_erase(std::string_view draw) {
  while (draw.starts_with(kErase)) draw.remove_prefix(kErase.size());
  return draw;
}

TEST(Progress, PlainWritesNothingAndIgnoresEvents) {
  FakeTerminal fake;
  fake.error_stream.terminal = false;
  const Output output = Output::create(fake.seam());
  bool ran = false;
  {
    Progress progress = output.progress("Reading source");
    progress.update([&](Progress::Counters&) {
      ran = true;
      return std::string("Rendering PNGs");
    });
    // Long enough for a ticker to draw if one had been started by mistake.
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(fake.written(), "");
}

TEST(Progress, DrawsAtOnceInMagenta) {
  FakeTerminal fake;
  const Output output = Output::create(fake.seam());
  Progress progress = output.progress("Reading source");
  ASSERT_FALSE(fake.writes().empty());
  EXPECT_EQ(fake.writes().front(), "\x1b[35m◒\x1b[0m  Reading source");
}

TEST(Progress, TickerTurnsTheRunningFramesAndDropLeavesAClearedLine) {
  FakeTerminal fake;
  fake.variables["NO_COLOR"] = "1";
  const Output output = Output::create(fake.seam());
  std::optional<Progress> progress = output.progress("Checking for updates");
  ASSERT_TRUE(wait_for_writes(fake, [](const auto& writes) { return writes.size() >= 5; }));
  progress.reset();

  // Copied after the reset, so the count can be compared with a later one. With at least five
  // writes before the drop, the first four are running frames and the last is the clearing one.
  const auto writes = fake.writes();
  // The fourth entry repeats the first, which checks that the cycle wraps after three glyphs.
  const std::string_view frames[] = {"◒", "◐", "◓", "◒"};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i], fmt::format("{}{}  Checking for updates", i == 0 ? "" : kErase, frames[i]));
  }
  EXPECT_EQ(writes.back(), kErase);

  // The ticker stopped with the handle: nothing more arrives.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(fake.writes().size(), writes.size());
}

TEST(Progress, RedrawsAtMostTwentyTimesASecond) {
  FakeTerminal fake;
  fake.variables["NO_COLOR"] = "1";
  fake.freeze_clock();
  const Output output = Output::create(fake.seam());
  Progress progress = output.progress("Reading source");
  std::uint64_t events = 0;
  auto finish_one = [&](Progress::Counters& counters) {
    ++counters.done;
    ++events;
    return fmt::format("Rendering PNGs · {}/{}", counters.done, counters.total);
  };
  progress.update([](Progress::Counters& counters) {
    counters.total = 1000;
    return std::string("Rendering PNGs · 0/1000");
  });
  // 200 ms of clock time, with a burst of events every 10 ms: one draw at the start and one per 50 ms.
  for (int step = 0; step < 20; ++step) {
    fake.advance_clock(10ms);
    for (int i = 0; i < 50; ++i) progress.update(finish_one);
  }
  // Every callback runs even when its draw is skipped: 20 steps of 50 events make 1000.
  EXPECT_EQ(events, 1000u);
  // The clock ends at 200 ms, so the draws fall at 0, 50, 100, 150 and 200 ms.
  EXPECT_EQ(fake.writes().size(), 5u);

  // Once a redraw is due again, the latest message is shown.
  progress.update([](Progress::Counters&) { return std::string("Writing manifest files"); });
  ASSERT_TRUE(wait_for_writes(fake, [&](const auto& writes) {
    fake.advance_clock(50ms);
    return without_erase(writes.back()).ends_with("  Writing manifest files");
  }));
}

TEST(Progress, MultiLineMessageSitsOnTheRailAndIsErasedWhole) {
  FakeTerminal fake;
  fake.variables["NO_COLOR"] = "1";
  fake.freeze_clock();
  const Output output = Output::create(fake.seam());
  {
    Progress progress = output.progress("Reading\nsource");
  }
  const auto writes = fake.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "◒  Reading\n│  source");
  // The cursor rests on the second line, so that line is erased first, then the cursor moves up
  // one and erases the first.
  EXPECT_EQ(writes[1], "\r\x1b[2K\x1b[1A\r\x1b[2K");
}

TEST(Progress, EventsFromManyThreadsKeepCountsAndMessageTogether) {
  FakeTerminal fake;
  fake.variables["NO_COLOR"] = "1";
  const Output output = Output::create(fake.seam());
  Progress progress = output.progress("Reading source");
  progress.update([](Progress::Counters& counters) {
    counters.total = 2000;
    counters.done = 0;
    return std::string("Rendering PNGs · 0/2000");
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        progress.update([](Progress::Counters& counters) {
          ++counters.done;
          return fmt::format("Rendering PNGs · {}/{}", counters.done, counters.total);
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  Progress::Counters seen;
  progress.update([&](Progress::Counters& counters) {
    seen = counters;
    return std::string("Writing manifest files");
  });
  EXPECT_EQ(seen.done, 2000u);
  EXPECT_EQ(seen.total, 2000u);
  // Messages are set in the order of the counts they show, so the drawn counts never go back.
  std::uint64_t last_shown = 0;
  for (const auto& draw : fake.writes()) {
    const std::size_t at = draw.find("· ");
    if (at == std::string::npos) continue;
    // Parsing stops at the slash, so "12/2000" gives 12. Equal counts are accepted because the
    // ticker may redraw an unchanged message with its next frame.
    const std::uint64_t shown = std::stoull(draw.substr(at + std::string_view("· ").size()));
    EXPECT_GE(shown, last_shown) << draw;
    last_shown = shown;
  }
}

}  // namespace
}  // namespace tessel::cli
