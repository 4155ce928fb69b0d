// child_fonts.h: the system fonts that SVG text is set in.
#pragma once
#include <filesystem>
#include <vector>

namespace tessel::core::svg_fonts {

// Those of the macOS font folders that exist: /Library/Fonts, /System/Library/Fonts, every folder
// directly under /System/Library/AssetsV2 whose name begins with "com_apple_MobileAsset_Font",
// /Network/Library/Fonts, and Library/Fonts in the HOME folder when HOME is set.
std::vector<std::filesystem::path> system_font_folders();

// On macOS, adds system_font_folders() to fontconfig, once per process. Elsewhere fontconfig's own
// configuration already names the system fonts and nothing is done.
void use_system_fonts();

}  // namespace tessel::core::svg_fonts
