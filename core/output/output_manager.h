// output_manager.h: the output directory's checks and the only way the engine writes a file.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "error.h"
#include "output/file_handle.h"

namespace tessel::core::output_manager {

// Creates the directory when missing, then proves it is a writable directory with room for a
// megabyte. Run once before anything is generated.
std::expected<void, ZevodonError> validate_output_directory(const std::filesystem::path& dir);

// Refuses a path that passes through a symbolic link anywhere, except the three root-owned
// system links of macOS (/var, /tmp, /etc). The path need not exist.
std::expected<void, ZevodonError> ensure_directory_has_no_symlinks(const std::filesystem::path& dir);

// A newly created, empty hidden file ".{prefix}-{pid}-{nanos}-{counter}" and its handle.
struct Probe {
  std::filesystem::path path;
  FileHandle file;
};

// The error is always an IoError carrying the operating system's code.
std::expected<Probe, ZevodonError> create_unique_probe(const std::filesystem::path& dir, std::string_view prefix);

// Writes the whole file or nothing: through a hidden temporary file in the target's directory,
// published by a rename that replaces the target only when `overwrite` is set. Never writes
// through a symbolic link.
std::expected<void, ZevodonError> write_file_safely(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes, bool overwrite);

// The canonical form of the path, or of its parent joined with its name when only the name is
// missing.
std::optional<std::filesystem::path> normalise_path(const std::filesystem::path& path);

// Whether the two paths name one file: the same text, the same canonical form, or the same inode.
bool refers_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessel::core::output_manager
