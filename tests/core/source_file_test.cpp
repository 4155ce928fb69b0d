/*
 * Checks how a source path is read before its contents matter: its extension, whether it names an
 * SVG, how it is shown in messages, and whether the file exists within a size limit. The first
 * three tests work on path strings alone and run through tables, while the last one writes real
 * files and links in a scratch folder.
 */
#include "input/source_file.h"

#include <gtest/gtest.h>

#include "raster_fixtures.h"

namespace tessel::core {
namespace {

TEST(SourceFile, TakesTheExtensionOfTheLastComponent) {
  struct Case {
    std::string_view path;
    // nullopt means that the name has no extension, while an empty string means that it ends in a
    // dot.
    std::optional<std::string_view> want;
  };
  // A dot that begins the name starts no extension, so ".svg" has none, but in "..svg" the last
  // dot is the second character and "svg" follows it.
  const Case cases[] = {
      {"logo.png", "png"},  {"dir.svg/logo.PNG", "PNG"},   {"logo.tar.gz", "gz"},
      {"logo.", ""},        {"logo", std::nullopt},        {".svg", std::nullopt},
      {"..", std::nullopt}, {"a/..", std::nullopt},        {"", std::nullopt},
      {"..svg", "svg"},     {"logo.sv\xFF", std::nullopt},  // not UTF-8
      {"\xFF.svg", "svg"},  {"logo.\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = source_extension(std::string(c.path));
    EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, c.want);
  }
}

TEST(SourceFile, TellsSvgByItsExtension) {
  struct Case {
    std::string_view path;
    bool svg;
  };
  // The extension must match as a whole, so "svgzz" and "sv" both fail, and a folder called
  // "logo.svg" does not count.
  const Case cases[] = {
      {"logo.svg", true},
      {"logo.SVG", true},
      {"logo.Svgz", true},
      {"a/b/logo.svgz", true},
      {".svg", false},
      {"logo", false},
      {"logo.svg.png", false},
      {"logo.svg/logo.png", false},
      {"logo.svgzz", false},
      {"logo.sv", false},
      {"logo.svg\xFF", false},
      {"logo.png", false},
      {"logo.\xC5\xBFvg", false},  // LATIN SMALL LETTER LONG S folds to "s" only outside ASCII rules
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_svg_path(std::string(c.path)), c.svg);
  }
}

TEST(SourceFile, ShowsIllFormedUtf8AsReplacementCharacters) {
  struct Case {
    std::string_view path;
    std::string_view shown;
  };
  const Case cases[] = {
      {"logo.png", "logo.png"},
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
      {"bad\xFF.png", "bad\xEF\xBF\xBD.png"},
      {"cut\xE2\x82.png", "cut\xEF\xBF\xBD.png"},                // a truncated sequence is one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form is two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // so is each byte of a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(display_path(std::string(c.path)), c.shown);
  }
}

TEST(SourceFile, ChecksExistenceAndSize) {
  const test_support::ScratchFolder scratch;
  const auto path = scratch.write("logo.svg", testing::Bytes(100, 'x'));
  // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
  EXPECT_EQ(checked_source_size(path, 100), 100u);
  EXPECT_EQ(checked_source_size(path, 99).error(),
            ZevodonError::invalid_input("File size too large: 100 bytes (maximum: 99 bytes)"));
  // The parent folder is missing too, and the message is still the plain one for a missing file.
  const auto missing = scratch.path() / "gone" / "logo.svg";
  EXPECT_EQ(checked_source_size(missing, 100).error(),
            ZevodonError::invalid_input("File does not exist: " + missing.string()));
  // A link is followed to what it names.
  std::filesystem::create_symlink(path, scratch.path() / "link.svg");
  EXPECT_EQ(checked_source_size(scratch.path() / "link.svg", 100), 100u);
  std::filesystem::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling.svg");
  EXPECT_EQ(checked_source_size(scratch.path() / "dangling.svg", 100).error().message(),
            "File does not exist: " + (scratch.path() / "dangling.svg").string());
}

}  // namespace
}  // namespace tessel::core
