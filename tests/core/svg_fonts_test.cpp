/*
 * Checks which font folders are searched and how characters without a font are reported. The
 * folder test changes HOME, which the whole process shares, so a guard object restores it when its
 * scope ends. The second test depends on the fonts installed on the machine and therefore uses
 * code points that no font should cover.
 */
#include "svg/child_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scratch_folder.h"
#include "svg_testing.h"

namespace tessel::core {
namespace {

// Sets HOME for one test and puts the old value back.
class HomeFolder {
 public:
  explicit HomeFolder(const char* value) {
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value != nullptr)
      ::setenv("HOME", value, 1);
    else
      ::unsetenv("HOME");
  }
  ~HomeFolder() {
    // An empty optional means HOME was not set before, which is different from set but empty, so
    // it is removed again.
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  // A copy would restore HOME a second time, perhaps in the middle of another guard's scope.
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

bool lists(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

TEST(SvgFonts, TheUsersFontFolderCountsWhenItExists) {
  test_support::ScratchFolder home;
  const auto user_fonts = home.path() / "Library" / "Fonts";
  {
    const HomeFolder set(home.path().c_str());
    EXPECT_FALSE(lists(svg_fonts::system_font_folders(), user_fonts));
    std::filesystem::create_directories(user_fonts);
    EXPECT_TRUE(lists(svg_fonts::system_font_folders(), user_fonts));
  }
  // The folder still exists here, so only the missing HOME can keep it out of the list.
  const HomeFolder unset(nullptr);
  EXPECT_FALSE(lists(svg_fonts::system_font_folders(), user_fonts));
  for (const auto& folder : svg_fonts::system_font_folders()) EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Characters no font has: unassigned code points, in text at any depth; what lies outside text and
// white space need no font. Letters every font machine of this project has are not named.
TEST(SvgFonts, TextNoInstalledFontDrawsIsNamed) {
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<std::string> want;
  };
  // The last case has seven missing characters across two text elements: the first five are named,
  // the other two only counted. The `desc` in the first case holds the same character as the third
  // but is not drawn.
  const Case cases[] = {
      {"no text", "<rect width=\"1\" height=\"1\"/><desc>\xCD\xB8</desc>", std::nullopt},
      {"letters and white space", "<text>Ab \t\n12</text>", std::nullopt},
      {"one missing, deep in the text", "<text>Ab<a><tspan>\xCD\xB8</tspan></a></text>",
       "The artwork's text cannot be drawn in full: no installed font has \"\xCD\xB8\" (U+0378)"},
      {"more than are named", "<text>\xCD\xB8\xCD\xB9\xCE\x80\xCE\x81\xCE\x82\xCE\x83</text><text>A\xCE\x8B</text>",
       "The artwork's text cannot be drawn in full: no installed font has \"\xCD\xB8\" (U+0378), \"\xCD\xB9\" "
       "(U+0379), \"\xCE\x80\" (U+0380), \"\xCE\x81\" (U+0381), \"\xCE\x82\" (U+0382) and 2 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(svg_fonts::undrawable_text(testing::svg(c.body)), c.want) << c.name;
}

}  // namespace
}  // namespace tessel::core
