// The entry point as a user meets it: guide, version, argument errors, exit statuses.
#include <gtest/gtest.h>

#include <sstream>

#include "tessel_process.h"

namespace tessel::e2e {
namespace {

// A final newline adds no extra element: "a\n" gives one line and "a\n\n" gives "a" and "". An
// empty last element therefore means that the text ends with a blank line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::size_t display_columns(const std::string& line) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each code point counts as
  // one column. The dash "—" is the three bytes E2 80 94 and adds 1, not 3.
  for (unsigned char byte : line) count += (byte & 0xC0) != 0x80;
  return count;
}

const std::map<std::string, std::string> kTerminalEnvironment{{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};

TEST(Entry, VersionIsThreeLines) {
  for (std::string flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    auto outcome = run_tessel({.arguments = {flag}});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "\ntessel 0.98.0\n\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Entry, HelpOnStandardOutputIsPlainAndFitsHundredColumns) {
  for (std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    auto outcome = run_tessel({.arguments = {flag}});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    auto lines = lines_of(outcome.out);
    // Has to be an ASSERT, because the fixed indexes and back() below would be undefined on an
    // empty list.
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "One logo goes in — 38 icons come out");
    EXPECT_EQ(lines.back(), "");
    for (const auto& line : lines) {
      EXPECT_LE(display_columns(line), 100u) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
      EXPECT_FALSE(line.starts_with("│")) << line;
    }
    EXPECT_NE(outcome.out.find("Possible values:"), std::string::npos);
  }
}

TEST(Entry, InformationSectionOrder) {
  auto outcome = run_tessel({.arguments = {"--help"}});
  const auto& text = outcome.out;
  const auto section = text.find("\nInformation:\n");
  ASSERT_NE(section, std::string::npos);
  std::size_t previous = section;
  // The leading spaces and the newline match an option's own line in the list, not a mention of it
  // in running text. Each search starts at the section heading, and comparing with the previous
  // position is what proves the order.
  for (std::string form : {"      --update\n", "      --check-updates\n", "  -h, --help\n", "  -V, --version\n"}) {
    const auto at = text.find(form, section);
    ASSERT_NE(at, std::string::npos) << form;
    EXPECT_GT(at, previous) << form;
    previous = at;
  }
  std::size_t heading_at = 0;
  // The newlines on both sides make each heading match only as a whole line. Every search starts
  // from the top of the text, so a heading out of place is found and fails the comparison instead
  // of being missed.
  for (std::string heading :
       {"\nUsage:\n", "\nArguments:\n", "\nOutput:\n", "\nImage processing:\n", "\nBackgrounds:\n",
        "\nPreview and SVG:\n", "\nInformation:\n", "\nExamples:\n", "\nNotes:\n", "\nHomebrew:\n"}) {
    const auto at = text.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, heading_at) << heading;
    heading_at = at;
  }
}

TEST(Entry, EmptyCommandLineShowsGuideOnStandardError) {
  auto outcome = run_tessel({});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  auto help = run_tessel({.arguments = {"--help"}});
  // Comparing with a real --help run keeps the guide's text out of this test: only the stream and
  // the exit status may differ between the two.
  EXPECT_EQ(outcome.err, help.out);
}

TEST(Entry, EmptyCommandLineOnTerminalIsFramed) {
  auto outcome = run_tessel({.environment = kTerminalEnvironment, .on_terminal = true, .terminal = {120, 40}});
  EXPECT_EQ(outcome.exit_status, 2);
  auto lines = lines_of(without_carriage_returns(outcome.terminal_output));
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_NE(lines[1].find("┌"), std::string::npos);
  EXPECT_NE(lines[1].find("tessel 0.98.0"), std::string::npos);
  EXPECT_NE(lines[3].find("◇"), std::string::npos);
  EXPECT_NE(lines[3].find("One logo goes in — 38 icons come out"), std::string::npos);
  EXPECT_NE(outcome.terminal_output.find("└"), std::string::npos);
}

// Strips colour and attribute sequences so the layout can be measured.
std::string strip_escapes(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips the parameters up to the final byte, which lies between '@' and '~'; the loop's own
      // ++i then passes that byte. In "\x1b[31mt" the index moves from the escape to '3', stops at
      // 'm', and only "t" is kept.
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

TEST(Entry, StyledGuideWrapsToTerminalWidthLessGutter) {
  struct Case {
    unsigned short columns;
    std::size_t widest_body;
  };
  // The three columns taken off are the gutter. At 60 columns that leaves 60 - 3 = 57, while at
  // 120 the limit is 97 = 100 - 3, so a wide terminal does not widen the text beyond 100 columns.
  for (const Case c : {Case{120, 97}, Case{60, 57}}) {
    SCOPED_TRACE(c.columns);
    auto outcome = run_tessel({.arguments = {"--help"},
                               .environment = kTerminalEnvironment,
                               .on_terminal = true,
                               .terminal = {c.columns, 40}});
    EXPECT_EQ(outcome.exit_status, 0);
    std::size_t widest = 0;
    for (const auto& line : lines_of(strip_escapes(without_carriage_returns(outcome.terminal_output)))) {
      // Only lines that carry the gutter are measured. Their prefix is three columns wide, though
      // more bytes long, so the subtraction below cannot wrap around. Escapes have to be stripped
      // first, or they would hide the prefix and count as columns.
      if (!line.starts_with("│  ") && !line.starts_with("◇  ")) continue;
      widest = std::max(widest, display_columns(line) - 3);
    }
    EXPECT_LE(widest, c.widest_body);
    // Without a lower bound, a guide wrapped far too narrowly would pass. The widest line must be
    // 83 to 97 columns in the first case and 43 to 57 in the second.
    EXPECT_GT(widest, c.widest_body - 15);  // long help texts do reach the wrap width
  }
}

TEST(Entry, ColourPolicyOnTheGuide) {
  struct Case {
    std::map<std::string, std::string> extra;
    bool colours;
  };
  // The last case sets both variables and expects colours: CLICOLOR_FORCE outweighs NO_COLOR.
  const Case cases[] = {{{}, true},
                        {{{"NO_COLOR", "1"}}, false},
                        {{{"CLICOLOR", "0"}}, false},
                        {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true}};
  for (const auto& c : cases) {
    auto environment = kTerminalEnvironment;
    // insert keeps keys that are already there, so a case can add variables but not replace PATH
    // or TERM.
    environment.insert(c.extra.begin(), c.extra.end());
    auto outcome = run_tessel({.arguments = {"--help"}, .environment = environment, .on_terminal = true});
    SCOPED_TRACE(testing::PrintToString(c.extra));
    EXPECT_EQ(outcome.terminal_output.find('\x1b') != std::string::npos, c.colours);
    // The symbols and the layout stay when colours are off; only the escape sequences go.
    EXPECT_NE(strip_escapes(outcome.terminal_output).find("◇  Usage:"), std::string::npos);
  }
}

TEST(Entry, InvalidArgumentsReport) {
  auto outcome = run_tessel({.arguments = {"logo.png", "--padding", "50"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  auto lines = lines_of(outcome.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            "ERROR: invalid value '50' for '--padding <PERCENT>': Invalid padding: use an integer from 0 to 40 "
            "percent");
  EXPECT_TRUE(outcome.err.ends_with("\nInvalid arguments\n\n")) << outcome.err;
}

TEST(Entry, ArgumentErrorsAreEscaped) {
  auto outcome = run_tessel({.arguments = {"logo.png", "--mode", "fi\x1b[31mt"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);
  EXPECT_NE(outcome.err.find("fi\\u{1b}[31mt"), std::string::npos) << outcome.err;
}

TEST(Entry, RejectedCommandLinesExitTwo) {
  const std::vector<std::string> cases[] = {{"logo.png", "--crop-anchor", "centre"},
                                            {"logo.png", "--mode", "Fit"},
                                            {"--preview"},
                                            {"--check-updates", "logo.png"},
                                            {"--check-updates", "--update"},
                                            {"logo.png", "--svg-dark-brightness", "1"},
                                            {"logo.png", "--padding", "-5"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    auto outcome = run_tessel({.arguments = arguments});
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.err.ends_with("Invalid arguments\n\n")) << outcome.err;
  }
}

TEST(Entry, BrokenPipeOnStandardOutputIsNotFatal) {
  auto outcome = run_tessel({.arguments = {"--help"}, .close_stdout_reader = true});
  // Writing to a pipe that has no reader raises SIGPIPE, which ends a process by default. A signal
  // of 0 shows that the run outlived it, and the status below that the lost output does not count
  // as a failure.
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 0);
}

TEST(Entry, ReportOnAFileIsPlain) {
  // TERM names a colour terminal here, but on_terminal is not set, so the variable alone must not
  // bring escape sequences into the report.
  auto outcome = run_tessel({.arguments = {"--check-updates"}, .environment = kTerminalEnvironment});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);
  EXPECT_TRUE(outcome.err.starts_with("\nERROR: ")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("\nFailed\n\n")) << outcome.err;
}

}  // namespace
}  // namespace tessel::e2e
