/*
 * Checks three helpers of the generate command without generating any files: the default output
 * folder derived from the image path, sizes printed for people, and the translation of a Cli into
 * the engine's ZevodonConfig.
 */
#include "generate.h"

#include <gtest/gtest.h>

namespace tessel::cli {
namespace {

TEST(DefaultOutputDir, FolderNamedAfterTheStem) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The stem loses a .light or .dark ending, ASCII capitals are lowered and other characters may
  // become dashes, which are trimmed at the ends but not merged: "My Logo (version 2)" gives
  // "my-logo--version-2". A stem of dashes alone trims to nothing, leaving "zevodons" with no dash
  // before it. The split literals stop "B" from being read as part of the hex escape.
  const Case cases[] = {
      {"logo.png", "logo-zevodons"},
      {"/tmp/logo.png", "/tmp/logo-zevodons"},
      {"./logo.png", "./logo-zevodons"},
      {"../logo.png", "../logo-zevodons"},
      {"art/logo.light.svg", "art/logo-zevodons"},
      {"art/logo.dark.svg", "art/logo-zevodons"},
      {"Logo.Light.svg", "logo-light-zevodons"},  // the suffix test is case-sensitive
      {"My Logo (version 2).png", "my-logo--version-2-zevodons"},
      {"---.png", "zevodons"},
      {"\xC3\x84"
       "BC.png",
       "\xC3\x84"
       "bc-zevodons"},  // only ASCII capitals are lowered
      {"snake_case.png", "snake_case-zevodons"},
      {"caf\xE9.png", "image-zevodons"},  // a stem that is not UTF-8
      {"noext", "noext-zevodons"},
      {"/", "./image-zevodons"},  // no parent at all
      {"", "./image-zevodons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(default_output_dir(c.input).string(), c.want);
  }
}

TEST(FormatBytes, OneDecimalAndTheLargestFittingUnit) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // Units step by 1024: 1536 / 1024 is 1.5 KB, and 1023 still counts as bytes. GB is the last
  // unit, so 2^40 bytes print as 1024.0 GB.
  const Case cases[] = {{0, "0.0 B"},        {850, "850.0 B"},       {1023, "1023.0 B"},          {1536, "1.5 KB"},
                        {1572864, "1.5 MB"}, {1610612736, "1.5 GB"}, {1099511627776, "1024.0 GB"}};
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.want);
}

TEST(Configuration, FromTheCommandLine) {
  Cli cli;
  cli.input = "logo.png";
  cli.padding = 15;
  cli.mode = CliProcessingMode::Stretch;
  cli.crop_anchor = CliCropAnchor::BottomLeft;
  cli.background = core::RgbColour{1, 2, 3};
  cli.overwrite = true;
  const core::ZevodonConfig config = configuration(cli);
  // The percentage becomes a fraction, 15 to 0.15, compared with a tolerance for rounding.
  EXPECT_FLOAT_EQ(config.padding, 0.15f);
  EXPECT_EQ(config.mode, core::ProcessingMode::Stretch);
  EXPECT_EQ(config.crop_position, core::CropPosition::BottomLeft);
  EXPECT_EQ(config.background, (core::RgbColour{1, 2, 3}));
  EXPECT_TRUE(config.overwrite && config.manifest_files);
  EXPECT_FALSE(config.allow_upscaling || config.light_variant || config.dark_variant || config.shape);
  EXPECT_EQ(config.get_sizes().size(), 36u);
  EXPECT_TRUE(config.validate_delivery());
}

}  // namespace
}  // namespace tessel::cli
