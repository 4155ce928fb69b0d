/*
 * Turns a file path into a drawing: the size is checked, the bytes are read under a limit, gzip
 * data is inflated, the text is checked as UTF-8 and the renderer draws it. Each step runs only if
 * the one before succeeded, and the first error ends the load.
 */
#include "svg/parent_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "input/bounded_read.h"
#include "input/gzip.h"
#include "input/source_file.h"
#include "pixels/image_processor.h"
#include "utf8.h"

namespace tessel::core {
namespace {

ZevodonError invalid(std::string message) { return ZevodonError::invalid_input(std::move(message)); }

// Must be called straight after the failed call, before another one can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Owns the descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenFile() { ::close(descriptor_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Retries reads that a signal interrupted.
  std::expected<std::size_t, ZevodonError> read(std::span<std::uint8_t> buffer) const {
    for (;;) {
      const ssize_t got = ::read(descriptor_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(ZevodonError::io(last_error()));
    }
  }

 private:
  int descriptor_;
};

}  // namespace

std::expected<svg_rasteriser::Drawing, ZevodonError> load_svg_artwork(const std::filesystem::path& path,
                                                                      const ImageProcessor& settings,
                                                                      std::uint32_t short_side, bool markup,
                                                                      const svg_rasteriser::Launch& launch) {
  const std::uint64_t max_file_size = settings.max_file_size;
  if (auto checked = checked_source_size(path, max_file_size); !checked) return std::unexpected(checked.error());
  // Close-on-exec matters because the file is still open when render() spawns the child, which
  // would otherwise inherit the descriptor.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(ZevodonError::io(last_error()));
  const OpenFile file(descriptor);
  auto bytes = read_bounded([&](std::span<std::uint8_t> buffer) { return file.read(buffer); }, max_file_size);
  if (!bytes)
    return std::unexpected(
        invalid(fmt::format("Cannot read SVG {}: {}", utf8::lossy(path.native()), bytes.error().display())));
  if (gzip::has_magic(*bytes)) {
    // The limit applies afresh to the inflated size, since a small compressed file can expand far
    // beyond it.
    auto inflated = gzip::inflate_bounded(*bytes, max_file_size);
    if (!inflated) return std::unexpected(invalid("Cannot decompress SVG: " + inflated.error().display()));
    bytes = std::move(inflated);
  }
  // Taken only after any inflation, because the move above replaces the buffer this view points
  // into. `bytes` then outlives the render() call, which sends the document from this view without
  // a copy of its own.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!utf8::is_valid(text)) return std::unexpected(invalid("SVG must contain UTF-8 text"));
  return svg_rasteriser::render(text, {.short_side = short_side, .markup = markup, .byte_limit = max_file_size},
                                launch);
}

}  // namespace tessel::core
