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
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value != nullptr)
      ::setenv("HOME", value, 1);
    else
      ::unsetenv("HOME");
  }
  ~HomeFolder() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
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
  const HomeFolder unset(nullptr);
  EXPECT_FALSE(lists(svg_fonts::system_font_folders(), user_fonts));
  for (const auto& folder : svg_fonts::system_font_folders()) EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace tessel::core
