// testdata.h: conformance data written by others, read in place.
#pragma once
#include <filesystem>
#include <string_view>

namespace tessel::cli::testing {

// The folder of one data set; absent when the shared data is not beside the project.
std::filesystem::path testdata_folder(std::string_view name);

}  // namespace tessel::cli::testing
