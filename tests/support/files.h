// files.h: whole files read and written in one call. Every call throws when the file cannot be
// read or written, so that a test never compares against a file it did not see.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test_support {

// The file's bytes exactly as stored; "text" names the type, not the content.
std::string read_text(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Creates the file or replaces its content.
void write_text(const std::filesystem::path& path, std::string_view text);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tessel::test_support
