/*
 * Compares the set of characters that an SVG document's text needs with the union of the character
 * sets of the fonts fontconfig holds, and words the difference as a warning. The check collects
 * the characters first and returns early when there are none, so a document without text never
 * touches fontconfig. Otherwise it registers the system folders before it reads the font lists.
 * Those lists belong to fontconfig's current configuration, which is shared by the whole process.
 */
#include "svg/child_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "svg/child_xml_names.h"
#include "utf8.h"

namespace tessel::core::svg_fonts {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  // With an error code, a path that is absent or cannot be examined gives false instead of an
  // exception.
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

// Shown by name; the rest are counted.
constexpr std::size_t kNamedCharacters = 5;

// Leaves out everything up to the space, U+007F to U+00A0 (delete, the C1 controls and the
// no-break space) and the byte order mark U+FEFF.
bool needs_font(char32_t code) { return code > 0x20 && !(code >= 0x7F && code <= 0xA0) && code != 0xFEFF; }

// The characters inside the document's text elements, at any depth below them.
std::set<char32_t> text_characters(std::string_view document_text) {
  std::set<char32_t> characters;
  pugi::xml_document document;
  // Text that does not parse gives an empty set, so undrawable_text then reports nothing.
  if (!document.load_buffer(document_text.data(), document_text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                            pugi::encoding_utf8))
    return characters;
  // Walked without recursion, each node knowing whether a text element holds it.
  std::vector<std::pair<pugi::xml_node, bool>> pending{{document.document_element(), false}};
  while (!pending.empty()) {
    // A copy, since pop_back destroys the element and the pushes below may reallocate the vector.
    const auto [node, in_text] = pending.back();
    pending.pop_back();
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      if (!in_text) continue;
      for (const char32_t code : utf8::decode(node.value()))
        if (needs_font(code)) characters.insert(code);
      continue;
    }
    // Once true it stays true for all descendants, so characters in a span nested inside a text
    // element count too.
    const bool holds_text = in_text || xml_names::draws_text(xml_names::split(node.name()).local);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      pending.emplace_back(child, holds_text);
  }
  return characters;
}

struct CharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

std::string named(char32_t code) {
  return fmt::format("\"{}\" (U+{:04X})", utf8::encode(std::u32string(1, code)), static_cast<std::uint32_t>(code));
}

}  // namespace

std::optional<std::string> undrawable_text(std::string_view document_text) {
  const std::set<char32_t> characters = text_characters(document_text);
  if (characters.empty()) return std::nullopt;
  use_system_fonts();
  FcConfig* config = FcConfigGetCurrent();
  const std::unique_ptr<FcCharSet, CharSetDeleter> covered(FcCharSetCreate());
  std::size_t fonts = 0;
  // Folders added by use_system_fonts land in the application set, fonts from fontconfig's own
  // configuration in the system set, so both are read.
  for (const FcSetName set_name : {FcSetSystem, FcSetApplication}) {
    const FcFontSet* set = config != nullptr ? FcConfigGetFonts(config, set_name) : nullptr;
    if (set == nullptr) continue;
    for (int i = 0; i < set->nfont; ++i) {
      // Points into the font's pattern, which keeps ownership; only the merged set is destroyed
      // here.
      FcCharSet* font_characters = nullptr;
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &font_characters) != FcResultMatch) continue;
      ++fonts;
      FcCharSetMerge(covered.get(), font_characters, nullptr);
    }
  }
  if (fonts == 0) return "The artwork's text cannot be drawn: no fonts are installed";
  std::vector<char32_t> missing;
  // The set iterates in ascending order, so the characters named are those with the lowest code
  // points.
  for (const char32_t code : characters)
    if (!FcCharSetHasChar(covered.get(), code)) missing.push_back(code);
  if (missing.empty()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < std::min(missing.size(), kNamedCharacters); ++i)
    list += (i == 0 ? "" : ", ") + named(missing[i]);
  // With 7 missing, five are named and " and 2 more" follows.
  if (missing.size() > kNamedCharacters) list += fmt::format(" and {} more", missing.size() - kNamedCharacters);
  return "The artwork's text cannot be drawn in full: no installed font has " + list;
}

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
  // Threads arriving during the first call wait until the folders are added.
  std::call_once(once, [] {
    FcConfig* config = FcConfigGetCurrent();
    for (const fs::path& folder : system_font_folders())
      FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(folder.c_str()));
  });
#endif
}

}  // namespace tessel::core::svg_fonts
