/*
 * Checks the naming rules for output files on strings and paths alone, without touching the disk.
 * Names are reduced to a key that ignores letter case and Unicode composition, so that two outputs
 * cannot collide on a filesystem that treats them as equal. The variant and artwork tests cover
 * how a suffix is put before the extension, and the destination test applies the name rules to a
 * whole list. The calls that can fail pass through outcome(), which turns a result into its
 * message so that a table can hold plain text.
 */
#include "config/output_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::core {
namespace {

namespace fs = std::filesystem;

// One message covers clashing names and reserved names, so a test that sees it cannot tell from
// the text which rule was broken.
constexpr std::string_view kDuplicate =
    "Output filenames and variants must be unique and must not use reserved bundle names";
constexpr std::string_view kInvalidOutputFilename = "Invalid output filename";

// The error message, or "" for success.
template <class T>
std::string outcome(const std::expected<T, ZevodonError>& result) {
  if (result) return "";
  // Comparing a message therefore also checks that the error is of the invalid option kind.
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidOption);
  return result.error().message();
}

TEST(InsertName, KeysAreLowerCasedAndCanonicallyDecomposed) {
  struct Case {
    std::string_view what;
    std::string first;
    std::string second;
    bool clash;
  };
  // The escapes are UTF-8 bytes: C3 A9 is the single character e acute, and 65 CC 81 is "e"
  // followed by a combining acute, which canonical decomposition makes equal. Only canonical
  // mappings count, so the "fi" ligature stays apart from the two letters, and sharp s is not
  // expanded to "ss".
  const Case cases[] = {
      {"same name", "a.png", "a.png", true},
      {"letter case", "Icon.png", "icon.png", true},
      {"upper-case extension", "ZEVODON.ICO", "zevodon.ico", true},
      {"precomposed and decomposed e acute", "\xC3\xA9.png", "e\xCC\x81.png", true},
      {"capital E acute and e with combining acute", "\xC3\x89.png", "e\xCC\x81.png", true},
      {"combining marks in either order", "a\xCC\xA3\xCC\x81.png", "a\xCC\x81\xCC\xA3.png", true},
      {"Hangul syllable and its jamo", "\xED\x95\x9C.png", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB.png", true},
      {"Kelvin sign decomposes to K", "\xE2\x84\xAA.png", "k.png", true},
      {"capital I with dot above lower-cases to i and a combining dot", "\xC4\xB0.png", "i\xCC\x87.png", true},
      {"root locale keeps the dot of I with dot above", "\xC4\xB0.png", "i.png", false},
      {"lower-casing is not case folding", "\xC3\x9F.png", "ss.png", false},
      {"compatibility ligature", "\xEF\xAC\x81.png", "fi.png", false},
      {"accent is not dropped", "\xC3\xA9.png", "e.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case, so names from earlier rows cannot cause a clash.
    output_plan::NameSet names;
    ASSERT_TRUE(output_plan::insert_name(names, c.first));
    EXPECT_EQ(outcome(output_plan::insert_name(names, c.second)), c.clash ? kDuplicate : "");
  }
}

TEST(InsertName, RefusesTextThatIsNotUtf8) {
  output_plan::NameSet names;
  EXPECT_EQ(outcome(output_plan::insert_name(names, "a\xFF.png")), kInvalidOutputFilename);
  // The three bytes follow the UTF-8 bit pattern but spell U+D800, a surrogate, which UTF-8 does
  // not allow.
  EXPECT_EQ(outcome(output_plan::insert_name(names, "\xED\xA0\x80.png")), kInvalidOutputFilename);  // surrogate
}

TEST(VariantPath, ReplacesTheLastComponent) {
  struct Case {
    fs::path path;
    std::string_view variant;
    std::optional<fs::path> want;
  };
  // The suffix goes before the last extension, and a name without one gets ".png". A leading dot
  // does not start an extension, so ".hidden" keeps its whole name. Bytes that are not UTF-8 are
  // tolerated in the extension but not in the stem, and a path whose last part is empty, "." or
  // ".." has no name to change.
  const Case cases[] = {
      {"out/zevodon-16x16.png", "light", "out/zevodon-16x16-light.png"},
      {"out/icon", "dark", "out/icon-dark.png"},
      {"out/.hidden", "dark", "out/.hidden-dark.png"},
      {"out/.hidden.png", "dark", "out/.hidden-dark.png"},
      {"a.b.png", "dark", "a.b-dark.png"},
      {"/abs/dir.d/x.webp", "light", "/abs/dir.d/x-light.webp"},
      {"out/a.\xFF", "dark", "out/a-dark.png"},  // an extension that is not UTF-8 becomes png
      {"out/..", "dark", std::nullopt},
      {"out/.", "dark", std::nullopt},
      {"out/", "dark", std::nullopt},
      {"", "dark", std::nullopt},
      {"out/\xFF.png", "dark", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    auto got = output_plan::variant_path(c.path, c.variant);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      // Compares the raw text, since path equality would overlook differences such as a doubled
      // slash.
      EXPECT_EQ(got->native(), c.want->native());
    } else {
      EXPECT_EQ(outcome(got), "Invalid filename");
    }
  }
}

TEST(ValidateDestinations, OnlyTheFileNameCounts) {
  struct Case {
    std::string_view what;
    std::vector<fs::path> paths;
    std::string_view want;
  };
  // Directories are ignored, so "out/a.png" and "other/a.png" clash. In the last row checking
  // stops at "out/..", before "out/A.png" could be reported as a duplicate of "a.png". An empty
  // list is accepted.
  const Case cases[] = {
      {"empty list", {}, ""},
      {"distinct names", {"out/a.png", "out/b.png", "out/zevodon.ico", "out/zevodon-dark.ico"}, ""},
      {"case only", {"out/Zevodon.ico", "out/zevodon.ico"}, kDuplicate},
      {"different directories", {"out/a.png", "other/a.png"}, kDuplicate},
      {"dot-dot at the end", {"out/.."}, kInvalidOutputFilename},
      {"trailing separator", {"out/a.png/"}, kInvalidOutputFilename},
      {"not UTF-8", {"out/\xFF.png"}, kInvalidOutputFilename},
      {"first failure wins", {"out/a.png", "out/..", "out/A.png"}, kInvalidOutputFilename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(output_plan::validate_destinations(c.paths)), c.want);
  }
}

TEST(OutputPlan, InvalidCarriesTheMessage) {
  const auto error = output_plan::invalid("Invalid filename");
  EXPECT_EQ(error.kind(), ErrorKind::InvalidOption);
  // display() puts the kind in front of the text, while message() in the tests above returns the
  // text alone.
  EXPECT_EQ(error.display(), "Invalid option: Invalid filename");
}

TEST(ArtworkFilename, DarkNamesSplitAtTheLastDot) {
  // Unlike the variant paths above, a leading dot counts as the split point here, so ".png" has an
  // empty stem and becomes "-dark.png". A name without a dot gains ".png", but only in its dark
  // form; the light form is returned unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zevodon-16x16.png", "zevodon-16x16-dark.png"},
      {"icon", "icon-dark.png"},
      {"a.b.png", "a.b-dark.png"},
      {".png", "-dark.png"},
      {"og-image.webp", "og-image-dark.webp"},
  };
  for (const auto& [name, dark] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(artwork::filename(name, true), dark);
    EXPECT_EQ(artwork::filename(name, false), name);
  }
}

}  // namespace
}  // namespace tessel::core
