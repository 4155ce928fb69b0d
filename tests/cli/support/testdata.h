// testdata.h: conformance data written by others, read in place, and small file helpers.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tessel::cli::testing {

// The folder of one data set; absent when the shared data is not beside the project.
std::filesystem::path testdata_folder(std::string_view name);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessel::cli::testing
