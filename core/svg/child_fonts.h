// child_fonts.h: the system fonts that SVG text is set in, and whether they can draw it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core::svg_fonts {

// Those of the macOS font folders that exist: /Library/Fonts, /System/Library/Fonts, every folder
// directly under /System/Library/AssetsV2 whose name begins with "com_apple_MobileAsset_Font",
// /Network/Library/Fonts, and Library/Fonts in the HOME folder when HOME is set.
std::vector<std::filesystem::path> system_font_folders();

// On macOS, adds system_font_folders() to fontconfig, once per process. Elsewhere fontconfig's own
// configuration already names the system fonts and nothing is done.
void use_system_fonts();

// When the text of the document's text elements holds characters that no installed font has, which
// the renderer would draw as empty boxes, a warning naming them: "The artwork's text cannot be drawn:
// no fonts are installed" when there are no fonts at all, else "The artwork's text cannot be drawn in
// full: no installed font has {characters}", with up to five characters as "x" (U+0078) and how many
// more there are. White space and control characters need no font.
std::optional<std::string> undrawable_text(std::string_view document_text);

}  // namespace tessel::core::svg_fonts
