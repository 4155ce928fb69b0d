/*
 * Passes errors to present() and compares the title, hint and exit status it picks for each. The
 * table holds bare engine errors, a plain Error with context, and an engine error under context.
 * Status 2 goes with bad input, bad options and an output that already exists, status 1 with the
 * other rows.
 */
#include "entry.h"

#include <gtest/gtest.h>

namespace tessel::cli {
namespace {

using core::ZevodonError;

TEST(Present, TitleHintAndStatusPerError) {
  const std::string image_hint =
      "Check that the file exists and is a supported image: PNG, JPEG, GIF, WebP, BMP, TIFF, or static SVG.";
  struct Case {
    Error error;
    std::string title;
    // Empty means that no hint may be given, not that the hint goes unchecked.
    std::optional<std::string> hint;
    int status;
  };
  // The last two rows differ in what becomes of the context. Without an engine error the title is
  // the whole chain, "Could not check for updates: timed out"; with one, "while configuring" is
  // dropped and the title "x" and status 2 are those of the bare error. In the size error the
  // minimum comes first: {16, 10, 10} reads as 10x10 against 16x16.
  const Case cases[] = {
      {ZevodonError::invalid_input("Image file does not exist: a.png"), "Image file does not exist: a.png", image_hint,
       2},
      {ZevodonError::invalid_option("Padding must be from 0 to 40 percent"), "Padding must be from 0 to 40 percent",
       std::nullopt, 2},
      {ZevodonError::image_too_small({16, 10, 10}), "Image is too small: 10x10 (minimum: 16x16)",
       "Start with something at least 16x16 and run it again.", 2},
      {ZevodonError::output_directory("full"), "Output directory error: full",
       "Check that the destination is writable and has enough free space.", 1},
      {ZevodonError::permissions("denied"), "Permission error: denied",
       "Choose a writable destination or rerun with sufficient permissions.", 1},
      {ZevodonError::file_exists("a.png"), "Output file already exists: a.png",
       "Choose a new output directory to keep the existing files. Use --overwrite only if you intend to replace "
       "matching outputs.",
       2},
      {ZevodonError::io(std::make_error_code(std::errc::io_error)), "I/O error: Input/output error", std::nullopt, 1},
      {ZevodonError::image("bad"), "Image processing error: bad", std::nullopt, 1},
      {ZevodonError::ico("bad"), "ICO format error: bad", std::nullopt, 1},
      {ZevodonError::serialization("bad"), "Serialization error: bad", std::nullopt, 1},
      {Error("timed out").context("Could not check for updates"), "Could not check for updates: timed out",
       std::nullopt, 1},
      // An engine error keeps its presentation when the front end adds context to it.
      {Error(ZevodonError::invalid_option("x")).context("while configuring"), "x", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Presentation got = present(c.error);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.hint, c.hint);
    EXPECT_EQ(got.exit_status, c.status);
  }
}

}  // namespace
}  // namespace tessel::cli
