// source_file.h: what the raster and SVG branches share about a source file: which branch its name
// selects, how its path is shown in messages, and the size checks made before it is read.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tessel::core {

// The text after the last "." of the path's last component, when that component is a normal name
// other than "..", the dot is not its first character, and the text is well-formed UTF-8.
std::optional<std::string> source_extension(const std::filesystem::path& path);

// Whether `text` equals `lower`, a lower-case ASCII word, once A to Z in `text` are folded to a to z.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);

inline constexpr std::string_view kSvgExtensions[] = {"svg", "svgz"};

// Whether the extension is one of kSvgExtensions, ASCII case ignored. Everything else is raster input.
bool is_svg_path(const std::filesystem::path& path);

// The path as the user gave it, with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The file's length once it is known to exist, its metadata is readable and the length is at most
// max_file_size bytes.
std::expected<std::uint64_t, ZevodonError> checked_source_size(const std::filesystem::path& path,
                                                               std::uint64_t max_file_size);

}  // namespace tessel::core
