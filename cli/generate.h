// generate.h: the generation branch of a run: checks, configuration, progress and the summary.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "args.h"
#include "chained_error.h"
#include "config/config.h"
#include "output.h"

namespace tessel::cli {

// Returns whether the bundle is complete, or the error that stopped the run before writing.
std::expected<bool, Error> generate(const Cli& cli, Output output);

// The engine configuration the command line asks for.
core::ZevodonConfig configuration(const Cli& cli);

// The folder beside the source used when no output directory is given: "{stem}-zevodons", relative
// to the working directory for a bare file name.
std::filesystem::path default_output_dir(const std::filesystem::path& input);

// "850.0 B", "1.5 KB", "1.5 MB", ...
std::string format_bytes(std::uint64_t bytes);

}  // namespace tessel::cli
