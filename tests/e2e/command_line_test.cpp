// The command line as a user types it: what each form of an argument makes of the run, as the
// report on standard error and the exit status.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "png_files.h"
#include "support/scratch_folder.h"
#include "tessel_process.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

// The entry point's report of a command line the parser refused.
std::string refused(std::string_view message) {
  return fmt::format(
      "\nERROR: {}\n\nUsage: tessel [OPTIONS] <IMAGE>\n       tessel --check-updates\n       tessel --update\n\n"
      "For more information, try '--help'.\nInvalid arguments\n\n",
      message);
}

// A command line the parser accepted: the run opens with where it writes and stops at the source,
// which is smaller than any icon, before writing anything.
std::string accepted(std::string_view output) {
  return fmt::format(
      "\nSource  tiny.png\nOutput  {}\nMode    crop square icons; fit rectangular outputs; maskable icons use "
      "safe-zone fitting\nERROR: Image is too small: 10x10 (minimum: 16x16)\nStart with something at least 16x16 "
      "and run it again.\nFailed\n\n",
      output);
}

// A command line the parser accepted, for an image that is not there.
std::string no_image(std::string_view name) {
  return fmt::format(
      "\nERROR: Image file does not exist: {}\nCheck that the file exists and is a supported image: PNG, JPEG, GIF, "
      "WebP, BMP, TIFF, or static SVG.\nFailed\n\n",
      name);
}

constexpr std::string_view kPadding = "Invalid padding: use an integer from 0 to 40 percent";
constexpr std::string_view kBrightness = "Use a finite brightness factor from 0.1 to 4";
constexpr std::string_view kAnchors =
    "[possible values: center, top, bottom, left, right, top-left, top-right, bottom-left, bottom-right]";

TEST(CommandLine, EachFormAndItsOutcome) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
    int status;
    std::string out = "";
  };
  const Case cases[] = {
      // An argument that begins with "-" is an option, never the value of the option before it.
      {{"tiny.png", "-o", "--overwrite"}, refused("--output-dir: 1 required <DIR> missing"), 2},
      {{"tiny.png", "-o", "-V"}, refused("--output-dir: 1 required <DIR> missing"), 2},
      {{"tiny.png", "--output-dir", "--"}, refused("--output-dir: 1 required <DIR> missing"), 2},
      {{"tiny.png", "--mode", "-h"}, refused("--mode: 1 required <MODE> missing"), 2},
      {{"tiny.png", "--crop-anchor", "--help"}, refused("--crop-anchor: 1 required <CROP_ANCHOR> missing"), 2},
      {{"tiny.png", "--padding", "-5"}, refused("The following argument was not expected: -5"), 2},
      {{"--padding", "-5", "tiny.png"}, refused("The following argument was not expected: -5"), 2},
      {{"tiny.png", "--padding", "--foo"}, refused("The following argument was not expected: --foo"), 2},
      {{"tiny.png", "--padding"}, refused("--padding: 1 required <PERCENT> missing"), 2},
      {{"-5"}, refused("The following argument was not expected: -5"), 2},
      {{"tiny.png", "-o", "-"}, accepted("-"), 2},
      {{"--", "-5"}, no_image("-5"), 2},
      {{"tiny.png", "--padding=-5"},
       refused(fmt::format("invalid value '-5' for '--padding <PERCENT>': {}", kPadding)),
       2},
      // A short option's value may be attached, with or without "=".
      {{"tiny.png", "-o=eqx"}, accepted("eqx"), 2},
      {{"tiny.png", "-oeqx"}, accepted("eqx"), 2},
      {{"tiny.png", "-o=-x"}, accepted("-x"), 2},
      {{"tiny.png", "--output-dir=eqx"}, accepted("eqx"), 2},
      {{"tiny.png", "-o="}, refused("a value is required for '--output-dir <DIR>' but none was supplied"), 2},
      {{"tiny.png", "--output-dir="}, refused("a value is required for '--output-dir <DIR>' but none was supplied"), 2},
      // A flag takes no value, not even an empty one.
      {{"tiny.png", "--preview="}, refused("the flag '--preview' takes no value, but '--preview=' gives it one"), 2},
      {{"tiny.png", "--preview=true"},
       refused("the flag '--preview' takes no value, but '--preview=true' gives it one"),
       2},
      {{"tiny.png", "--preview=false"},
       refused("the flag '--preview' takes no value, but '--preview=false' gives it one"),
       2},
      {{"tiny.png", "--overwrite=1"},
       refused("the flag '--overwrite' takes no value, but '--overwrite=1' gives it one"),
       2},
      {{"--check-updates=1"},
       refused("the flag '--check-updates' takes no value, but '--check-updates=1' gives it one"),
       2},
      {{"-V="}, refused("the flag '--version' takes no value, but '-V=' gives it one"), 2},
      {{"tiny.png", "-hV=1"}, refused("the flag '--version' takes no value, but '-hV=1' gives it one"), 2},
      {{"tiny.png", "-hV"}, "", 0, "\ntessel 0.98.0\n\n"},
      // Long options are written in full.
      {{"tiny.png", "--overwrit"}, refused("The following argument was not expected: --overwrit"), 2},
      {{"tiny.png", "--out", "eqx"}, refused("The following arguments were not expected: eqx --out"), 2},
      // Padding: an integer from 0 to 40, with an optional "+" and leading zeros.
      {{"tiny.png", "--padding", "40"}, accepted("tiny-zevodons"), 2},
      {{"tiny.png", "--padding", "+40"}, accepted("tiny-zevodons"), 2},
      {{"tiny.png", "--padding", "040"}, accepted("tiny-zevodons"), 2},
      {{"tiny.png", "--padding", "41"},
       refused(fmt::format("invalid value '41' for '--padding <PERCENT>': {}", kPadding)),
       2},
      {{"tiny.png", "--padding", "4.5"},
       refused(fmt::format("invalid value '4.5' for '--padding <PERCENT>': {}", kPadding)),
       2},
      {{"tiny.png", "--padding", "300"},
       refused(fmt::format("invalid value '300' for '--padding <PERCENT>': {}", kPadding)),
       2},
      {{"tiny.png", "--padding", "x"},
       refused(fmt::format("invalid value 'x' for '--padding <PERCENT>': {}", kPadding)),
       2},
      // Brightness: 0.1 to 4, with --svg-output.
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "0.1"}, no_image("missing.svg"), 2},
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "4"}, no_image("missing.svg"), 2},
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "0.09"},
       refused(fmt::format("invalid value '0.09' for '--svg-dark-brightness <FACTOR>': {}", kBrightness)),
       2},
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "4.01"},
       refused(fmt::format("invalid value '4.01' for '--svg-dark-brightness <FACTOR>': {}", kBrightness)),
       2},
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "inf"},
       refused(fmt::format("invalid value 'inf' for '--svg-dark-brightness <FACTOR>': {}", kBrightness)),
       2},
      {{"missing.svg", "--svg-output", "--svg-dark-brightness", "nan"},
       refused(fmt::format("invalid value 'nan' for '--svg-dark-brightness <FACTOR>': {}", kBrightness)),
       2},
      {{"missing.svg", "--svg-dark-brightness", "2"},
       refused("the following required arguments were not provided:\n  --svg-output"),
       2},
      // Enumerated values are matched exactly.
      {{"tiny.png", "--crop-anchor", "top-left"}, accepted("tiny-zevodons"), 2},
      {{"tiny.png", "--crop-anchor", "centre"},
       refused(fmt::format("invalid value 'centre' for '--crop-anchor <CROP_ANCHOR>'\n  {}", kAnchors)),
       2},
      {{"tiny.png", "--mode", "Fit"},
       refused("invalid value 'Fit' for '--mode <MODE>'\n  [possible values: auto, crop, fit, stretch]"),
       2},
      // One mode at a time.
      {{"--check-updates", "tiny.png"}, refused("the argument '--check-updates' cannot be used with '<IMAGE>'"), 2},
      {{"--check-updates", "--preview"}, refused("the argument '--preview' cannot be used with '--check-updates'"), 2},
      {{"--check-updates", "--update"}, refused("the argument '--update' cannot be used with '--check-updates'"), 2},
      {{"--preview"}, refused("the following required arguments were not provided:\n  <IMAGE>"), 2},
      {{"--check-updates"},
       "\nERROR: Update check failed; check your network, proxy and TLS settings, then try again\nFailed\n\n",
       1},
  };
  const test_support::ScratchFolder scratch;
  write_pattern_png(scratch.path() / "tiny.png", 10, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto outcome = run_tessel({.arguments = c.arguments, .working_directory = scratch.path()});
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(outcome.out, c.out);
  }
  // No refused or stopped run leaves anything behind, not even a folder named after an option.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tiny.png"});
}

}  // namespace
}  // namespace tessel::e2e
