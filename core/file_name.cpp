/*
 * Cuts the last component out of a path's text and keeps it only when it can serve as a file name.
 */
#include "file_name.h"

#include "utf8.h"

namespace tessel::core {

std::optional<std::string_view> normal_file_name(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // "a/b.png" gives "b.png", while "a/" leaves an empty name and is refused.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> utf8_file_name(const std::filesystem::path& path) {
  const auto name = normal_file_name(path.native());
  if (!name || !utf8::is_valid(*name)) return std::nullopt;
  return name;
}

FileNames utf8_file_names(std::span<const std::filesystem::path> paths) {
  FileNames names;
  // Names are copied into the set, so it may outlive the paths; equal names from different
  // directories collapse into one.
  for (const auto& path : paths)
    if (const auto name = utf8_file_name(path)) names.emplace(*name);
  return names;
}

}  // namespace tessel::core
