/*
 * Answers questions about a source file from its path and metadata, without reading its content.
 * The extension is cut from the file name in one place, and the SVG test builds on it with a
 * comparison that folds ASCII letters only. One UTF-8 repair loop serves two ends: it makes paths
 * printable in error messages, and it detects ill-formed extensions by whether the repair changed
 * them.
 */
#include "input/source_file.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace tessel::core {
namespace {

// Every code point of well-formed text, U+FFFD for each maximal ill-formed subsequence.
std::string replace_ill_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t begin = i;
    UChar32 c = 0;
    // Moves i past one code point or one ill-formed sequence and sets c negative for the latter.
    // It consumes at least one byte, so the loop ends.
    U8_NEXT(bytes, i, text.size(), c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(begin, i - begin));
  }
  return out;
}

// Replacing changes ill-formed text only, as the replacement is itself well-formed.
bool is_utf8(std::string_view text) { return replace_ill_formed(text) == text; }

}  // namespace

// Only `text` is folded, so a capital letter in `lower` can never match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::optional<std::string> source_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // A path that ends in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // "photo" and ".png" have no extension, whereas "photo." has an empty one and "a.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!is_utf8(extension)) return std::nullopt;
  return extension;
}

bool is_svg_path(const std::filesystem::path& path) {
  const auto extension = source_extension(path);
  return extension && std::ranges::any_of(kSvgExtensions, [&](std::string_view svg) {
           return equals_ignoring_ascii_case(*extension, svg);
         });
}

std::string display_path(const std::filesystem::path& path) { return replace_ill_formed(path.native()); }

std::expected<std::uint64_t, ZevodonError> checked_source_size(const std::filesystem::path& path,
                                                               std::uint64_t max_file_size) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0)
    return std::unexpected(ZevodonError::invalid_input("File does not exist: " + display_path(path)));
  // Asked again so that the length comes from the same query whose failure has its own message.
  if (::stat(path.c_str(), &status) != 0) {
    const std::error_code error(errno, std::system_category());
    return std::unexpected(ZevodonError::invalid_input(
        fmt::format("Cannot read file metadata for {}: {}", display_path(path), error.message())));
  }
  const auto length = static_cast<std::uint64_t>(status.st_size);
  // A file of exactly max_file_size bytes passes.
  if (length > max_file_size)
    return std::unexpected(ZevodonError::invalid_input(
        fmt::format("File size too large: {} bytes (maximum: {} bytes)", length, max_file_size)));
  return length;
}

}  // namespace tessel::core
