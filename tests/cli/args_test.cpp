/*
 * Feeds literal text to parse_padding(), parse_brightness() and parse_arguments() and compares the
 * outcome, mostly row by row from tables. A ParseResult holds one of three alternatives: a filled
 * Cli, a ParserRequest such as help, or a ParseFailure with a message. Each parse_arguments() test
 * picks out the alternative it expects with std::get_if and stops on a null pointer before reading
 * any field. The wording of the messages is part of what is checked.
 */
#include "args.h"

#include <gtest/gtest.h>

#include "help.h"

namespace tessel::cli {
namespace {

// Null when the result is a request or a failure. The pointer leads into `result`, so the callers
// keep that in a local variable for as long as they read the Cli.
const Cli* parsed(const ParseResult& result) { return std::get_if<Cli>(&result); }

// Gives assertion messages a text for whichever alternative came back: a result holding a request
// instead of a Cli prints the placeholder.
std::string failure(const ParseResult& result) {
  const auto* failure = std::get_if<ParseFailure>(&result);
  return failure ? failure->message : std::string("<no failure>");
}

TEST(Padding, AcceptsAndRejects) {
  struct Case {
    std::string_view text;
    // Empty means that the text must be refused.
    std::optional<int> want;
  };
  // A plus sign and leading zeros are accepted, a minus sign is not, even before zero, and neither
  // is a space. 256 is 0 modulo 256, so a parser that narrowed to eight bits before its range
  // check would take it; 300 would become 44 and still be refused.
  const Case cases[] = {{"0", 0},    {"40", 40}, {"+40", 40}, {"040", 40}, {"0000000040", 40}, {"41", {}}, {"4.5", {}},
                        {"300", {}}, {"x", {}},  {"", {}},    {"+", {}},   {"-0", {}},         {" 4", {}}, {"256", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_padding(c.text);
    // Turning a refusal into nullopt lets one comparison cover both kinds of row: a value where
    // none is wanted fails as surely as a wrong value.
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.want);
    if (!got) {
      EXPECT_EQ(got.error(), "Invalid padding: use an integer from 0 to 40 percent");
    }
  }
}

TEST(Brightness, AcceptsAndRejects) {
  struct Case {
    std::string_view text;
    std::optional<float> want;
  };
  // Both ends of the range belong to it. An exponent is fine, but the whole text must be a plain
  // decimal number: strtof would skip the space in " 1", take inf, nan and 0x1p0, and stop quietly
  // before the x of 1.5x, and these rows rule all of that out.
  const Case cases[] = {{"0.1", 0.1f}, {"4", 4.0f},  {"1e0", 1.0f}, {"+2.5", 2.5f}, {".5", 0.5f},
                        {"0.09", {}},  {"4.01", {}}, {"inf", {}},   {"nan", {}},    {"-1", {}},
                        {"0x1p0", {}}, {" 1", {}},   {"1 ", {}},    {"", {}},       {"1.5x", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_brightness(c.text);
    EXPECT_EQ(got ? std::optional<float>(*got) : std::nullopt, c.want);
    if (!got) {
      EXPECT_EQ(got.error(), "Use a finite brightness factor from 0.1 to 4");
    }
  }
}

TEST(ParseArguments, GenerationValuesBothForms) {
  // Mixes `--name=value` with `--name value` in one command line, the image first. --svg-output
  // has to be there, since --svg-dark-brightness is refused without it.
  auto result = parse_arguments({"logo.png", "--mode=fit", "--crop-anchor", "bottom-right", "--padding", "+10", "-o",
                                 "out", "--background=#FFA500", "--svg-output", "--svg-dark-brightness", "0.5",
                                 "--overwrite", "--preview"});
  const Cli* cli = parsed(result);
  ASSERT_NE(cli, nullptr) << failure(result);
  EXPECT_EQ(cli->input, std::filesystem::path("logo.png"));
  EXPECT_EQ(cli->output_dir, std::filesystem::path("out"));
  EXPECT_EQ(cli->mode, CliProcessingMode::Fit);
  EXPECT_EQ(cli->crop_anchor, CliCropAnchor::BottomRight);
  EXPECT_EQ(cli->padding, 10);
  // FF, A5 and 00 are 255, 165 and 0. The outer parentheses keep the macro from splitting the
  // braces at their commas.
  EXPECT_EQ(cli->background, (core::RgbColour{255, 165, 0}));
  EXPECT_FALSE(cli->apple_background);
  EXPECT_EQ(cli->svg_dark_brightness, 0.5f);
  EXPECT_TRUE(cli->svg_output && cli->overwrite && cli->preview);
  EXPECT_FALSE(cli->check_updates || cli->update);
}

TEST(ParseArguments, EveryValueIsTheOneItsOptionWasGiven) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::optional<std::string> output_dir;
    bool preview = false;
  };
  // A short option drops a single '=' before its value, so -o==out leaves "=out", while a long one
  // splits at the first '=', so a=b stays whole. An attached value may begin with a dash, and a
  // lone "-" is an ordinary value or image name. After "--" everything is positional: in the last
  // row --preview is the image and the flag stays off.
  const Case cases[] = {
      {{"logo.png", "-o=out"}, "logo.png", "out"},
      {{"logo.png", "-oout"}, "logo.png", "out"},
      {{"-o==out", "logo.png"}, "logo.png", "=out"},
      {{"-o=-x", "logo.png"}, "logo.png", "-x"},
      {{"--output-dir=a=b", "logo.png"}, "logo.png", "a=b"},
      {{"-o", "-", "logo.png"}, "logo.png", "-"},
      {{"-", "--preview", "-o", "out"}, "-", "out", true},
      {{"--preview", "-o", "out", "--", "-logo.png"}, "-logo.png", "out", true},
      {{"--", "--preview"}, "--preview", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto result = parse_arguments(c.arguments);
    const Cli* cli = parsed(result);
    ASSERT_NE(cli, nullptr) << failure(result);
    EXPECT_EQ(cli->input, std::filesystem::path(c.input));
    EXPECT_EQ(cli->output_dir, c.output_dir ? std::optional<std::filesystem::path>(*c.output_dir) : std::nullopt);
    EXPECT_EQ(cli->preview, c.preview);
  }
}

TEST(ParseArguments, Defaults) {
  auto result = parse_arguments({"logo.svg"});
  const Cli* cli = parsed(result);
  ASSERT_NE(cli, nullptr) << failure(result);
  EXPECT_EQ(cli->mode, CliProcessingMode::Auto);
  EXPECT_EQ(cli->crop_anchor, CliCropAnchor::Center);
  EXPECT_EQ(cli->padding, 0);
  EXPECT_FALSE(cli->output_dir || cli->public_path || cli->background || cli->svg_dark_brightness);
}

TEST(ParseArguments, Requests) {
  struct Case {
    std::vector<std::string> arguments;
    ParserRequest want;
  };
  // An empty command line is a request, not a complaint about a missing image. Help wins over what
  // would otherwise be an error, even one that stands before it: --padding 99 is out of range, yet
  // the row still asks for help.
  const Case cases[] = {{{}, ParserRequest::NoArguments},
                        {{"-h"}, ParserRequest::Help},
                        {{"--help"}, ParserRequest::Help},
                        {{"--check-updates", "--help"}, ParserRequest::Help},
                        {{"logo.png", "--padding", "99", "--help"}, ParserRequest::Help},
                        {{"-V"}, ParserRequest::Version},
                        {{"--version"}, ParserRequest::Version}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto result = parse_arguments(c.arguments);
    const auto* request = std::get_if<ParserRequest>(&result);
    ASSERT_NE(request, nullptr) << failure(result);
    EXPECT_EQ(*request, c.want);
  }
}

TEST(ParseArguments, UpdateModesStandAlone) {
  for (std::string flag : {"--check-updates", "--update"}) {
    SCOPED_TRACE(flag);
    auto result = parse_arguments({flag});
    const Cli* cli = parsed(result);
    ASSERT_NE(cli, nullptr) << failure(result);
    // These two modes need no image, whereas --preview alone is refused for lacking one.
    EXPECT_FALSE(cli->input);
    // Comparing both members with the flag shows that the one asked for is set and the other is
    // not.
    EXPECT_EQ(cli->check_updates, flag == "--check-updates");
    EXPECT_EQ(cli->update, flag == "--update");
  }
}

TEST(ParseArguments, RejectionsNameTheProblem) {
  struct Case {
    std::vector<std::string> arguments;
    // Text to be found anywhere in the message. Rows that give only "error: " ask for a refusal
    // and leave its wording open.
    std::string_view expected;
  };
  // The names in a conflict message need not follow the command line: --check-updates --preview
  // reports --preview first, --update --check-updates reports --update first. Long options must be
  // spelt in full, so --out and --overwrit are refused, and a flag such as --preview takes no
  // value.
  const Case cases[] = {
      {{"logo.png", "--padding", "50"},
       "error: invalid value '50' for '--padding <PERCENT>': Invalid padding: use an integer from 0 to 40 percent"},
      {{"logo.png", "--padding=4.5"}, "Invalid padding: use an integer from 0 to 40 percent"},
      {{"logo.png", "--padding", "-5"}, "error: "},
      {{"logo.png", "--crop-anchor", "centre"},
       "invalid value 'centre' for '--crop-anchor <CROP_ANCHOR>'\n  [possible values: center, top, bottom, left, "
       "right, top-left, top-right, bottom-left, bottom-right]"},
      {{"logo.png", "--mode", "Fit"}, "invalid value 'Fit' for '--mode <MODE>'"},
      {{"logo.png", "--background", "ffa500"},
       "invalid value 'ffa500' for '--background <#RRGGBB>': Colour must be an opaque #RRGGBB value (quote it in "
       "your shell)"},
      {{"logo.png", "--svg-output", "--svg-dark-brightness", "inf"}, "Use a finite brightness factor from 0.1 to 4"},
      {{"logo.png", "--svg-dark-brightness", "2"},
       "the following required arguments were not provided:\n  --svg-output"},
      {{"--preview"}, "the following required arguments were not provided:\n  <IMAGE>"},
      {{"--check-updates", "logo.png"}, "the argument '--check-updates' cannot be used with '<IMAGE>'"},
      {{"--check-updates", "--preview"}, "the argument '--preview' cannot be used with '--check-updates'"},
      {{"--update", "--check-updates"}, "the argument '--update' cannot be used with '--check-updates'"},
      {{"--update", "-o", "x"}, "the argument '--output-dir <DIR>' cannot be used with '--update'"},
      {{"logo.png", "--out", "x"}, "error: "},
      {{"logo.png", "--overwrit"}, "error: "},
      {{"logo.png", "--preview=yes"}, "error: "},
      {{"logo.png", "other.png"}, "error: "},
      {{"logo.png", "-o", ""}, "a value is required for '--output-dir <DIR>' but none was supplied"},
      {{""}, "a value is required for '<IMAGE>' but none was supplied"},
      {{"logo.png", "--padding"}, "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto result = parse_arguments(c.arguments);
    const auto* failed = std::get_if<ParseFailure>(&result);
    ASSERT_NE(failed, nullptr);
    // The prefix and the usage text below are required of every row, which lets the table hold
    // only what differs.
    EXPECT_TRUE(failed->message.starts_with("error: ")) << failed->message;
    EXPECT_NE(failed->message.find(c.expected), std::string::npos) << failed->message;
    EXPECT_NE(failed->message.find(help::kErrorUsage), std::string::npos) << failed->message;
  }
}

}  // namespace
}  // namespace tessel::cli
