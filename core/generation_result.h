// generation_result.h: the record of everything one generation run did, and its progress events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tessel::core {

struct Failure {
  std::filesystem::path path;
  std::string message;  // the error's display text
};

// The pixel size of a written PNG, or of an ICO's largest entry, as the run encoded it.
struct EncodedImage {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GenerationResult {
  std::uint64_t elapsed_ms = 0;
  std::vector<std::filesystem::path> written;
  std::vector<Failure> failed;
  std::vector<std::string> notices;
  std::vector<std::filesystem::path> replaced;
  // Metadata documents left untouched because they already existed.
  std::vector<std::filesystem::path> kept;
  std::vector<std::filesystem::path> skipped;
  // Earlier outputs in the output directory that this run did not request.
  std::vector<std::filesystem::path> retained;
  // Sizes of the written images, so that nothing written has to be read back to describe it.
  std::vector<EncodedImage> images;
  std::uint64_t attempted = 0;
  std::uint64_t bytes_written = 0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  bool svg_source = false;
  // Part of an artwork could not be drawn as its source says (its text, for want of fonts); the
  // notices say what.
  bool drawn_incompletely = false;
};

// Progress events sent by a run: a message, the start of rendering with the total task count, and
// one finished task. The callback may be called from several worker threads at once.
struct ProgressMessage {
  std::string text;
};
struct ProgressStart {
  std::uint64_t total = 0;
};
struct TaskFinished {};
using ProgressEvent = std::variant<ProgressMessage, ProgressStart, TaskFinished>;
using ProgressCallback = std::function<void(const ProgressEvent&)>;

}  // namespace tessel::core
