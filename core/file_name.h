// file_name.h: the file name at the end of a path, as the output names and the web documents use it.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tessel::core {

// The text after the path's last "/" when it is a normal name (not empty, "." or ".."); it points
// into the path's own text.
std::optional<std::string_view> normal_file_name(std::string_view path);
// The same, when that name also reads as UTF-8.
std::optional<std::string_view> utf8_file_name(const std::filesystem::path& path);

// File names for exact, case-sensitive lookups.
using FileNames = std::set<std::string, std::less<>>;
// The UTF-8 file names of the paths; other paths are left out.
FileNames utf8_file_names(std::span<const std::filesystem::path> paths);

}  // namespace tessel::core
