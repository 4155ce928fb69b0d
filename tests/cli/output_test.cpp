/*
 * Checks, byte for byte, what Output writes to standard error, by running it on a FakeTerminal
 * that records writes and supplies variables, stream sizes and failures. Output::create picks one
 * of two layouts from the fake's state: plain lines with text prefixes, or a styled rail of box
 * characters. Colour is decided separately from the layout, and wrapping follows the terminal's
 * width. Tests therefore set up the fake before they call create. The broken-pipe test writes to a
 * real descriptor instead, and the last tests cover the text helpers literal and names.
 */
#include "output.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "fake_terminal.h"

namespace tessel::cli {
namespace {

using testing::FakeTerminal;
using Variables = std::map<std::string, std::string>;

constexpr std::string_view kGray = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

TEST(SupportsStyle, FollowsTerminalEnvironmentAndWidth) {
  struct Case {
    std::string_view name;
    bool is_terminal;
    Variables variables;
    WindowSize size;
    bool want;
  };
  // A size with 0 rows or 0 columns counts as unknown, so {0, 10} passes although 10 is below the
  // minimum of 40 columns. TERM must be set and is compared with case, and CI switches style off
  // by being present, even when empty.
  const Case cases[] = {
      {"not a terminal", false, {{"TERM", "xterm"}}, {24, 80}, false},
      {"capable terminal", true, {{"TERM", "xterm"}}, {24, 80}, true},
      {"TERM unset", true, {}, {24, 80}, false},
      {"TERM dumb", true, {{"TERM", "dumb"}}, {24, 80}, false},
      {"TERM compared exactly", true, {{"TERM", "DUMB"}}, {24, 80}, true},
      {"CI set", true, {{"TERM", "xterm"}, {"CI", "true"}}, {24, 80}, false},
      {"CI set but empty", true, {{"TERM", "xterm"}, {"CI", ""}}, {24, 80}, false},
      {"39 columns", true, {{"TERM", "xterm"}}, {24, 39}, false},
      {"1 column", true, {{"TERM", "xterm"}}, {24, 1}, false},
      {"40 columns", true, {{"TERM", "xterm"}}, {24, 40}, true},
      {"0 rows", true, {{"TERM", "xterm"}}, {0, 10}, true},
      {"0 columns", true, {{"TERM", "xterm"}}, {24, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    fake.variables = c.variables;
    fake.error_stream.terminal = c.is_terminal;
    fake.error_stream.size = c.size;
    EXPECT_EQ(supports_style(Stream::StandardError, c.is_terminal, fake.seam()), c.want);
    EXPECT_EQ(Output::create(fake.seam()).styled(), c.want);
  }
}

TEST(SupportsStyle, MeasuresTheStreamItIsAskedAbout) {
  FakeTerminal fake;
  // Only the sizes are changed: 30 columns is under the minimum of 40 and 120 is over it, so the
  // two answers differ by stream alone.
  fake.error_stream.size = {24, 30};
  fake.output_stream.size = {24, 120};
  EXPECT_TRUE(supports_style(Stream::StandardOutput, true, fake.seam()));
  EXPECT_FALSE(supports_style(Stream::StandardError, true, fake.seam()));
  // A stream that turns out not to be a terminal when asked again has no size to object to.
  fake.error_stream.terminal = false;
  EXPECT_TRUE(supports_style(Stream::StandardError, true, fake.seam()));
}

TEST(GuideWidth, CapsTerminalWidthAndDefaults) {
  struct Case {
    std::string_view name;
    bool terminal;
    WindowSize size;
    std::size_t want;
  };
  // The width is capped at 100, so 120 gives 100 and 60 stays 60. A stream that is not a terminal
  // gets 100 whatever its size says, and a terminal with a zero in its size falls back to 80.
  const Case cases[] = {
      {"not a terminal", false, {24, 60}, 100}, {"wide terminal", true, {24, 120}, 100},
      {"narrow terminal", true, {24, 60}, 60},  {"0 rows", true, {0, 60}, 80},
      {"0 columns", true, {24, 0}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    fake.output_stream = {c.terminal, c.size};
    EXPECT_EQ(guide_width(Stream::StandardOutput, fake.seam()), c.want);
  }
}

TEST(ColourPolicy, DecidesEscapeCodesButKeepsTheLayout) {
  struct Case {
    std::string_view name;
    Variables variables;
    bool want_colour;
  };
  // NO_COLOR works by being present, even when empty, while CLICOLOR turns colour off with 0.
  // CLICOLOR_FORCE set to 1 beats NO_COLOR, but set to 0 it forces nothing and NO_COLOR still
  // applies.
  const Case cases[] = {
      {"capable terminal", {{"TERM", "xterm"}}, true},
      {"NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
      {"NO_COLOR empty", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, false},
      {"CLICOLOR 0", {{"TERM", "xterm"}, {"CLICOLOR", "0"}}, false},
      {"CLICOLOR 1", {{"TERM", "xterm"}, {"CLICOLOR", "1"}}, true},
      {"CLICOLOR_FORCE over NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true},
      {"CLICOLOR_FORCE 0", {{"TERM", "xterm"}, {"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    fake.variables = c.variables;
    const Output output = Output::create(fake.seam());
    // Has to hold in the cases without colour too: these variables remove the escape codes and
    // leave the rail in place.
    ASSERT_TRUE(output.styled());
    ASSERT_TRUE(output.info("hi").has_value());
    const std::string cyan_diamond = c.want_colour ? "\x1b[36m◇\x1b[0m" : "◇";
    const std::string rail = c.want_colour ? fmt::format("{}│{}", kGray, kReset) : "│";
    EXPECT_EQ(fake.written(), cyan_diamond + "  hi\n" + rail + "  \n");
  }
}

TEST(ColourPolicy, FollowsTheStreamForTheGuide) {
  FakeTerminal fake;
  fake.output_stream.terminal = false;
  EXPECT_FALSE(colour_enabled(fake.seam(), Stream::StandardOutput));
  EXPECT_TRUE(colour_enabled(fake.seam(), Stream::StandardError));
  // Forcing colour also overrides a stream that is not a terminal, which gave false above.
  fake.variables["CLICOLOR_FORCE"] = "1";
  EXPECT_TRUE(colour_enabled(fake.seam(), Stream::StandardOutput));
}

using Call = std::function<WriteResult(const Output&)>;

struct ExactCase {
  std::string_view name;
  Call call;
  // One element per write, so "Done\n" followed by "\n" is not the same as a single write of both.
  std::vector<std::string> want_writes;
};

// Runs one call on a fresh Output and compares only the writes it added. A failed ASSERT here
// returns from this helper alone, so the caller's loop goes on to its next case.
void expect_writes(FakeTerminal& fake, const ExactCase& c) {
  SCOPED_TRACE(c.name);
  const std::size_t before = fake.writes().size();
  ASSERT_TRUE(c.call(Output::create(fake.seam())).has_value());
  const auto all = fake.writes();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.want_writes);
}

TEST(PlainOutput, WritesPrefixedLinesOneWriteEach) {
  // The prefix stands on the first line only; further lines of a message start at the margin.
  // finish makes two writes, and a failure adds no mark of its own in this layout.
  const ExactCase cases[] = {
      {"begin", [](const Output& o) { return o.begin(); }, {"\n"}},
      {"info", [](const Output& o) { return o.info("Wrote 38 files\nin out"); }, {"Wrote 38 files\nin out\n"}},
      {"warning", [](const Output& o) { return o.warning("Skipped 2\nsizes"); }, {"WARN: Skipped 2\nsizes\n"}},
      {"error", [](const Output& o) { return o.error("a: bad\nb: bad"); }, {"ERROR: a: bad\nb: bad\n"}},
      {"finish failed", [](const Output& o) { return o.finish("Failed", true); }, {"Failed\n", "\n"}},
      {"finish done", [](const Output& o) { return o.finish("Done", false); }, {"Done\n", "\n"}},
  };
  for (const auto& c : cases) {
    FakeTerminal fake;
    fake.error_stream.terminal = false;
    expect_writes(fake, c);
  }
}

TEST(PlainOutput, LeavesTextUnwrappedWhenNotATerminal) {
  FakeTerminal fake;
  // Ten columns would force wrapping on a terminal. Here the size is ignored, and the three
  // trailing spaces of the text survive too, whereas wrapping trims them.
  fake.error_stream = {.terminal = false, .size = {24, 10}};
  const std::string long_line = "one two three four five six seven eight nine ten eleven twelve   ";
  ASSERT_TRUE(Output::create(fake.seam()).warning(long_line).has_value());
  EXPECT_EQ(fake.written(), "WARN: " + long_line + "\n");
}

TEST(StyledOutput, DrawsTheRail) {
  // begin makes three writes: a blank line, the banner, and a tagline in the form of an info
  // message. The banner includes the version number, so this case and its coloured twin change
  // with it. An empty line inside a message still gets a rail and its two trailing spaces.
  const ExactCase cases[] = {
      {"begin",
       [](const Output& o) { return o.begin(); },
       {"\n", "┌  tessel 0.98.0\n│\n", "◇  One logo goes in — 38 icons come out\n│  \n"}},
      {"two-line info", [](const Output& o) { return o.info("first\nsecond"); }, {"◇  first\n│  second\n│  \n"}},
      {"warning", [](const Output& o) { return o.warning("careful"); }, {"!  careful\n│  \n"}},
      {"error with blank line",
       [](const Output& o) { return o.error("bad\n\nworse"); },
       {"×  bad\n│  \n│  worse\n│  \n"}},
      {"finish", [](const Output& o) { return o.finish("Done", false); }, {"└  Done\n", "\n"}},
      {"finish failed", [](const Output& o) { return o.finish("Failed", true); }, {"└  Failed\n", "\n"}},
  };
  for (const auto& c : cases) {
    FakeTerminal fake;
    fake.variables["NO_COLOR"] = "1";
    expect_writes(fake, c);
  }
}

TEST(StyledOutput, ColoursSymbolsRailAndFailure) {
  const std::string rail = fmt::format("{}│{}", kGray, kReset);
  const std::string corner = fmt::format("{}└{}", kGray, kReset);
  // Colour covers the symbol and the rail but not the message. The exception is a failed finish,
  // whose text is red.
  const ExactCase cases[] = {
      {"begin",
       [](const Output& o) { return o.begin(); },
       {"\n", fmt::format("{}┌{}  tessel 0.98.0\n{}\n", kGray, kReset, rail),
        "\x1b[36m◇\x1b[0m  One logo goes in — 38 icons come out\n" + rail + "  \n"}},
      {"warning", [](const Output& o) { return o.warning("w"); }, {"\x1b[33m!\x1b[0m  w\n" + rail + "  \n"}},
      {"error", [](const Output& o) { return o.error("e"); }, {"\x1b[31m×\x1b[0m  e\n" + rail + "  \n"}},
      {"finish failed",
       [](const Output& o) { return o.finish("Failed", true); },
       {corner + "  \x1b[31mFailed\x1b[0m\n", "\n"}},
      {"finish done", [](const Output& o) { return o.finish("Done", false); }, {corner + "  Done\n", "\n"}},
  };
  for (const auto& c : cases) {
    FakeTerminal fake;
    expect_writes(fake, c);
  }
}

TEST(Wrapping, UsesTerminalWidthLessIndent) {
  enum class Op { Info, Warning, Error, Finish };
  struct Case {
    std::string_view name;
    Variables variables;
    WindowSize size;
    Op op;
    std::string_view text;
    std::string_view want;
  };
  // The fake is still a terminal and only TERM rules out style, so the layout is plain but the
  // text is wrapped all the same.
  const Variables dumb{{"TERM", "dumb"}};
  const Variables styled_no_colour{{"TERM", "xterm"}, {"NO_COLOR", "1"}};
  // 46 columns of text: wraps below 46 columns of room.
  const std::string_view text = "alpha bravo charlie delta echo foxtrot golf hx";
  // Room is the terminal width less the prefix. Styled, 49 - 3 leaves 46, an exact fit, and 40 - 3
  // leaves 37, one too few to take in foxtrot. In the plain layout the prefix is subtracted for
  // later lines too, although it is printed once: a warning at 25 columns has 25 - 6 = 19, so golf
  // moves down even though "delta echo foxtrot golf" is only 23 wide. finish continues with three
  // spaces, because its corner ends the rail.
  const Case cases[] = {
      {"plain info, 30 columns", dumb, {24, 30}, Op::Info, text, "alpha bravo charlie delta echo\nfoxtrot golf hx\n"},
      {"plain warning, 25 columns",
       dumb,
       {24, 25},
       Op::Warning,
       text,
       "WARN: alpha bravo charlie\ndelta echo foxtrot\ngolf hx\n"},
      {"plain error, 25 columns",
       dumb,
       {24, 25},
       Op::Error,
       text,
       "ERROR: alpha bravo\ncharlie delta echo\nfoxtrot golf hx\n"},
      {"plain error, 0 rows means 80",
       dumb,
       {0, 30},
       Op::Error,
       text,
       "ERROR: alpha bravo charlie delta echo foxtrot golf hx\n"},
      {"plain, each line separately",
       dumb,
       {24, 20},
       Op::Info,
       "short  \nalpha bravo charlie delta",
       "short\nalpha bravo charlie\ndelta\n"},
      {"styled info, 40 columns",
       styled_no_colour,
       {24, 40},
       Op::Info,
       text,
       "◇  alpha bravo charlie delta echo\n│  foxtrot golf hx\n│  \n"},
      {"styled info, 49 columns fits",
       styled_no_colour,
       {24, 49},
       Op::Info,
       text,
       "◇  alpha bravo charlie delta echo foxtrot golf hx\n│  \n"},
      {"styled finish, 40 columns",
       styled_no_colour,
       {24, 40},
       Op::Finish,
       text,
       "└  alpha bravo charlie delta echo\n   foxtrot golf hx\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    fake.variables = c.variables;
    fake.error_stream.size = c.size;
    const Output output = Output::create(fake.seam());
    switch (c.op) {
      case Op::Info: ASSERT_TRUE(output.info(c.text).has_value()); break;
      case Op::Warning: ASSERT_TRUE(output.warning(c.text).has_value()); break;
      case Op::Error: ASSERT_TRUE(output.error(c.text).has_value()); break;
      case Op::Finish: ASSERT_TRUE(output.finish(c.text, false).has_value()); break;
    }
    EXPECT_EQ(fake.written(), c.want);
  }
}

TEST(WriteFailure, EndsTheOperationAndIsReturned) {
  struct Case {
    std::string_view name;
    bool styled;
    Call call;
    std::size_t failing_write;
    std::string_view written_before;
  };
  const Case cases[] = {
      {"plain begin", false, [](const Output& o) { return o.begin(); }, 0, ""},
      {"styled begin skips the banner", true, [](const Output& o) { return o.begin(); }, 0, ""},
      {"styled begin skips the tagline", true, [](const Output& o) { return o.begin(); }, 1, "\n"},
      {"plain finish skips the blank line", false, [](const Output& o) { return o.finish("Failed", true); }, 0, ""},
      {"styled finish skips the blank line", true, [](const Output& o) { return o.finish("Done", false); }, 0, ""},
      {"plain info", false, [](const Output& o) { return o.info("x"); }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    fake.variables["NO_COLOR"] = "1";
    fake.error_stream.terminal = c.styled;
    fake.fail_writes_from(c.failing_write, std::make_error_code(std::errc::io_error));
    const Output output = Output::create(fake.seam());
    // Guards the setup: where nothing is written before the failure, the output alone could not
    // show which layout was tested.
    ASSERT_EQ(output.styled(), c.styled);
    const WriteResult result = c.call(output);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::io_error);
    EXPECT_EQ(fake.written(), c.written_before);
  }
}

// The process ignores the broken-pipe signal before anything is written; the test does the same.
class BrokenPipe : public ::testing::Test {
 protected:
  // The signal is ignored first, because its default action would end the test process at the
  // first write. Closing the read end then leaves a pipe without a reader, so writes to it fail
  // with EPIPE.
  void SetUp() override {
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(fds_), 0);
    ::close(fds_[0]);
  }
  void TearDown() override {
    ::close(fds_[1]);
    // Signal handling belongs to the whole process, so the earlier handler is put back for the
    // tests that follow.
    std::signal(SIGPIPE, previous_);
  }
  // -1 is not a valid descriptor, so if pipe fails, TearDown, which still runs, closes nothing.
  int fds_[2] = {-1, -1};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(BrokenPipe, EveryReporterCallStillSucceeds) {
  // Confirms that the descriptor really reports a broken pipe. Without this, the successes below
  // could mean only that the writes went through.
  const WriteResult direct = write_to(fds_[1], "x");
  ASSERT_FALSE(direct.has_value());
  ASSERT_EQ(direct.error(), std::errc::broken_pipe);

  for (const bool styled : {false, true}) {
    SCOPED_TRACE(styled ? "styled" : "plain");
    FakeTerminal fake;
    fake.error_stream.terminal = styled;
    Terminal terminal = fake.seam();
    // Replaces only the write function, so the layout still follows the fake while the bytes go to
    // the pipe. Unlike the I/O error in WriteFailure, the broken pipe must not reach the caller.
    terminal.write_error = [fd = fds_[1]](std::string_view bytes) { return write_to(fd, bytes); };
    const Output output = Output::create(terminal);
    ASSERT_EQ(output.styled(), styled);
    EXPECT_TRUE(output.begin().has_value());
    EXPECT_TRUE(output.info("info").has_value());
    EXPECT_TRUE(output.warning("warning").has_value());
    EXPECT_TRUE(output.error("error").has_value());
    {
      auto progress = output.progress("Reading source");
    }
    EXPECT_TRUE(output.finish("Failed", true).has_value());
  }
}

TEST(Literal, MakesControlCharactersVisible) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Control characters become lower-case hex without padding, up to U+009F; U+00A0 is just past
  // that range and stays. Existing backslashes are not escaped, so the result cannot be turned
  // back reliably. The explicit length 8 is needed because a string_view built from the bare
  // literal would stop at the zero byte. Each of the two invalid bytes, FF and the unfinished C3,
  // gives one U+FFFD.
  const Case cases[] = {
      {"a\tb", "a\\tb"},
      {"line\nbreak\r", "line\\nbreak\\r"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {std::string_view("nul\0here", 8), "nul\\u{0}here"},
      {"\x7f", "\\u{7f}"},
      {"next\u0085line", "next\\u{85}line"},
      {"\u009f\u00a0", "\\u{9f}\u00a0"},
      {"\"quoted\" back\\slash é ◇ 🎨", "\"quoted\" back\\slash é ◇ 🎨"},
      {"bad\xff\xc3(", "bad\uFFFD\uFFFD("},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(literal(c.text), c.want);
  }
}

TEST(Names, ListsSortedFileNames) {
  struct Case {
    std::string_view name;
    std::vector<std::filesystem::path> paths;
    std::string_view want;
  };
  // Four names are shown at most, and a fifth is counted, not listed: five paths end in "and 1
  // more". Sorting is by byte value, so Zebra (Z is 0x5A) comes before apple (a is 0x61). A
  // trailing slash or /. is looked through to the directory's name, while a root, a bare dot or a
  // path ending in .. yields none.
  const Case cases[] = {
      {"none", {}, ""},
      {"one", {"out/icon-16.png"}, "icon-16.png"},
      {"four, all shown", {"d/d.png", "c.png", "b/b.png", "/a.png"}, "a.png, b.png, c.png, d.png"},
      {"five, one left out", {"e", "d", "c", "b", "a"}, "a, b, c, d and 1 more"},
      {"six, two left out", {"f", "e", "d", "c", "b", "a"}, "a, b, c, d and 2 more"},
      {"upper case before lower", {"apple", "Zebra", "banana", "Apple"}, "Apple, Zebra, apple, banana"},
      {"roots, dots and parents give nothing", {"/", ".", "./", "/.", "a/..", "..", ""}, ""},
      {"directory followed by /. or /", {"dir/.", "other/", "x/./y", "./z"}, "dir, other, y, z"},
      {"control characters escaped", {"out/a\nb.png"}, "a\\nb.png"},
      {"invalid UTF-8 replaced", {"out/\xff.png"}, "\uFFFD.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.paths), c.want);
  }
}

}  // namespace
}  // namespace tessel::cli
