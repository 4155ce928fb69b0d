// output_plan.h: names of the files a run writes, and the test that no two of them collide.
#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "error.h"

namespace tessel::core::output_plan {

// The bundle's own files, light and dark; no catalogue entry or variant may take these names.
inline constexpr std::array<std::string_view, 12> kReservedNames{
    "zevodon.png",
    "zevodon.ico",
    "zevodon.svg",
    "zevodon-preview.html",
    "zevodon-integration.html",
    "site.webmanifest",
    "zevodon-dark.png",
    "zevodon-dark.ico",
    "zevodon-dark.svg",
    "zevodon-source.png",
    "zevodon-source-dark.png",
    "browserconfig.xml",
};

class NameSet;

// Adds the name's key; fails without changing the set when an equal key is already there.
std::expected<void, ZevodonError> insert_name(NameSet& names, std::string_view file_name);

// File names compared the way a case- and normalisation-insensitive file system compares them:
// by their Unicode full lower-case mapping, canonically decomposed.
class NameSet {
 private:
  friend std::expected<void, ZevodonError> insert_name(NameSet& names, std::string_view file_name);
  std::unordered_set<std::string> keys_;
};

// The same path with its last component {stem}-{variant}.{ext}; "png" when there is no extension.
std::expected<std::filesystem::path, ZevodonError> variant_path(const std::filesystem::path& path,
                                                                std::string_view variant);

// Fails when two destinations share a file name, wherever they are, or a name is not plain UTF-8 text.
std::expected<void, ZevodonError> validate_destinations(std::span<const std::filesystem::path> paths);

ZevodonError invalid(std::string_view message);

}  // namespace tessel::core::output_plan

namespace tessel::core::artwork {

// The dark artwork's files are named {stem}-dark.{ext}, split at the last "." ("png" when there is
// none); the light or default artwork keeps the name unchanged.
std::string filename(std::string_view name, bool dark);

}  // namespace tessel::core::artwork
