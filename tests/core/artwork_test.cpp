/*
 * Checks how artwork::filename derives the name of a dark variant and leaves other names
 * unchanged.
 */
#include "generate/artwork.h"

#include <gtest/gtest.h>

namespace tessel::core {
namespace {

TEST(ArtworkFilename, DarkNamesSplitAtTheLastDot) {
  // In ".png" the last dot is the first character, so the suffix lands in front; "icon" has no dot
  // and gains .png.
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
