// manifest_files.h: the web app manifest and the Windows tile configuration, which list only the
// icons a run wrote, and the writer that leaves the user's own copies of them alone.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "config/config.h"
#include "error.h"
#include "generation_result.h"
#include "output/output_directory.h"

namespace tessel::core::manifest_files {

// Writes site.webmanifest and browserconfig.xml into the output directory, listing the Android and
// PWA icons and the four tiles whose names are among `written`. Each document's own outcome lands in
// the result; the error is the manifest's serialisation failure, after the tile document was still
// written. `written` is read before anything is added to the result, so it may be the result's own list.
std::expected<void, ZevodonError> generate_manifest_files(const ZevodonConfig& config, const OutputDirectory& dir,
                                                          std::span<const std::filesystem::path> written,
                                                          GenerationResult& result);

// An existing regular file `name` in the directory belongs to the user: unless `overwrite` is set it
// is kept and a notice says so. Otherwise the bytes are written safely and the outcome recorded in
// the result.
void write_metadata_file(bool overwrite, const OutputDirectory& dir, std::string_view name,
                         std::span<const std::uint8_t> bytes, GenerationResult& result);

}  // namespace tessel::core::manifest_files
