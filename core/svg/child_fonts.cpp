#include "svg/child_fonts.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "utf8.h"

#ifdef __APPLE__
#include <fontconfig/fontconfig.h>

#include <mutex>
#endif

namespace tessel::core::svg_fonts {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void add_font_asset_folders(std::vector<fs::path>& folders) {
  std::error_code error;
  fs::directory_iterator entries("/System/Library/AssetsV2", error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    if (utf8::lossy(entry.path().filename().native()).starts_with("com_apple_MobileAsset_Font") &&
        is_folder(entry.path()))
      folders.push_back(entry.path());
  }
}

}  // namespace

std::vector<fs::path> system_font_folders() {
  std::vector<fs::path> folders;
  for (const char* folder : {"/Library/Fonts", "/System/Library/Fonts"})
    if (is_folder(folder)) folders.emplace_back(folder);
  add_font_asset_folders(folders);
  if (is_folder("/Network/Library/Fonts")) folders.emplace_back("/Network/Library/Fonts");
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    const fs::path user_fonts = fs::path(home) / "Library" / "Fonts";
    if (is_folder(user_fonts)) folders.push_back(user_fonts);
  }
  return folders;
}

void use_system_fonts() {
#ifdef __APPLE__
  static std::once_flag once;
  std::call_once(once, [] {
    FcConfig* config = FcConfigGetCurrent();
    for (const fs::path& folder : system_font_folders())
      FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(folder.c_str()));
  });
#endif
}

}  // namespace tessel::core::svg_fonts
