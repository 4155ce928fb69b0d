// zevodon_generator.h: one generation run: prepare each source artwork, render its outputs in
// parallel, write the bundle extras, and record every outcome.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "generate/artwork.h"
#include "generation_result.h"
#include "output/output_directory.h"
#include "pixels/image_processor.h"

namespace tessel::core {

class ZevodonGenerator {
 public:
  // Validates the configuration and refuses an output directory path that passes through a link.
  static std::expected<ZevodonGenerator, ZevodonError> create(ZevodonConfig config, std::filesystem::path output_dir);

  const ZevodonConfig& config() const { return config_; }
  const ImageProcessor& settings() const { return settings_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }

  // Lets a caller act on the output directory while the run writes into it.
  void observe_writes(WriteObserver observer) { observer_ = std::move(observer); }

  // The whole run for one input: pairing, preparation, checks, rendering, extras and documents.
  std::expected<GenerationResult, ZevodonError> generate_with_progress(const std::filesystem::path& input,
                                                                       const ProgressCallback& progress) const;

  static std::expected<void, ZevodonError> validate_pair(const ZevodonConfig& config, bool paired);
  std::expected<Artwork, ZevodonError> prepare_artwork(const std::filesystem::path& source, bool dark,
                                                       const std::filesystem::path& output_dir) const;
  void write_artwork(const Artwork& artwork, const OutputDirectory& dir, const ProgressCallback& progress,
                     GenerationResult& result) const;
  // `icon32` is the encoded 32-pixel catalogue icon of this artwork when the run wrote it, else empty.
  void write_artwork_extras(const Artwork& artwork, const OutputDirectory& dir, std::span<const std::uint8_t> icon32,
                            GenerationResult& result) const;

  // Writes `bytes` as `name` in the directory; on success records the path and the byte count.
  static std::expected<void, ZevodonError> write_extra(bool overwrite, const OutputDirectory& dir,
                                                       std::string_view name, std::span<const std::uint8_t> bytes,
                                                       GenerationResult& result);
  // A failed outcome becomes a `failed` line with the error's display text.
  static void collect_failure(const std::filesystem::path& path, const std::expected<void, ZevodonError>& outcome,
                              GenerationResult& result);
  // Existing destinations become failures unless overwriting; the two metadata documents are left
  // to their own writer.
  static void find_conflicts(bool overwrite, const OutputDirectory& dir,
                             std::span<const std::filesystem::path> destinations, GenerationResult& result);
  // Earlier outputs of this tool found in `dir` that this run will not write, sorted.
  static std::vector<std::filesystem::path> retained_outputs(const ZevodonConfig& config, const OutputDirectory& dir,
                                                             std::span<const std::filesystem::path> destinations);

 private:
  ZevodonGenerator(ZevodonConfig config, ImageProcessor settings, std::filesystem::path output_dir);

  struct LoadedSource;
  std::expected<LoadedSource, ZevodonError> load_source(const std::filesystem::path& source) const;
  // The manifest files, the preview page and the HTML snippet, from what was written.
  void write_documents(const std::vector<Artwork>& artworks, const OutputDirectory& dir,
                       const ProgressCallback& progress, GenerationResult& result) const;

  ZevodonConfig config_;
  ImageProcessor settings_;
  std::filesystem::path output_dir_;
  WriteObserver observer_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessel::core
