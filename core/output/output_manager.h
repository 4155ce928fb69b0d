// output_manager.h: the output directory's checks and the only way the engine writes a file.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "output/file_handle.h"
#include "output/output_directory.h"
#include "output/own_files.h"

namespace tessel::core::output_manager {

// Creates the directory when missing, then proves it is a writable directory with room for a
// megabyte. Run once before anything is generated; the run then writes through the directory
// returned, which stays the one that was checked whatever happens to its path.
std::expected<OutputDirectory, ZevodonError> validate_output_directory(const std::filesystem::path& dir);

// The directory when it exists and its path passes the link checks, for looking at what is there
// before the run; nothing otherwise.
std::optional<OutputDirectory> open_existing_directory(const std::filesystem::path& dir);

// Refuses a path that passes through a symbolic link anywhere, except the three root-owned
// system links of macOS (/var, /tmp, /etc). The path need not exist.
std::expected<void, ZevodonError> ensure_directory_has_no_symlinks(const std::filesystem::path& dir);

// A newly created, empty hidden file ".{prefix}-{pid}-{nanos}-{counter}" in the directory, and its
// handle. Its name is on the list of own_files.h while the probe lives, so that a run stopped by a
// signal removes it; drop the probe only once the file is renamed or removed.
struct Probe {
  std::string name;
  FileHandle file;
  std::unique_ptr<own_files::Held> held;
};

// The error is always an IoError carrying the operating system's code.
std::expected<Probe, ZevodonError> create_unique_probe(const OutputDirectory& dir, std::string_view prefix);

// Writes the whole file `name` in the directory or nothing: through a file that has no name until
// it is complete where the system offers one (Linux), else through a hidden temporary file beside
// it; published by a link or rename that replaces the target only when `overwrite` is set. Never writes
// through a symbolic link. `name` is a plain file name; anything with a slash is refused.
std::expected<void, ZevodonError> write_file_safely(const OutputDirectory& dir, std::string_view name,
                                                    std::span<const std::uint8_t> bytes, bool overwrite);

// What is at `name` in the directory, by its own status: a link is reported, never followed.
enum class EntryKind { Missing, Link, RegularFile, Other };
std::expected<EntryKind, std::error_code> entry_kind(const OutputDirectory& dir, std::string_view name);

// The canonical form of the path, or of its parent joined with its name when only the name is
// missing.
std::optional<std::filesystem::path> normalise_path(const std::filesystem::path& path);

// Whether the two paths name one file: the same text, the same canonical form, or the same inode.
bool refers_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessel::core::output_manager
