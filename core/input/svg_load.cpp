/*
 * Turns an SVG file into a parsed tree, and a parsed tree into pixels. Loading checks the size,
 * reads the bytes, inflates them if they are gzip data, checks the encoding and parses, in that
 * order, since each step works on the result of the one before. Rendering works out a canvas size
 * from the tree's dimensions, prices the markup at that size, and only then hands the text to the
 * rasteriser. The two halves share no state but the SvgTree passed between them.
 */
#include "input/svg_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "input/bounded_read.h"
#include "input/gzip.h"
#include "input/source_file.h"
#include "input/svg_cost.h"
#include "pixels/image_processor.h"
#include "utf8.h"

namespace tessel::core {
namespace {

ZevodonError invalid(std::string message) { return ZevodonError::invalid_input(std::move(message)); }

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Owns the descriptor and closes it on every return path. It cannot be copied, as two owners would
// close the same number twice. The descriptor must be valid, so load_svg_tree tests it first.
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
      // Zero is passed on as a successful read; it marks the end of the file.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(ZevodonError::io(last_error()));
    }
  }

 private:
  int descriptor_;
};

}  // namespace

std::expected<SvgTree, ZevodonError> load_svg_tree(const std::filesystem::path& path, const ImageProcessor& settings,
                                                   const svg_input::RasterProbe& probe) {
  const std::uint64_t max_file_size = settings.max_file_size;
  if (auto checked = checked_source_size(path, max_file_size); !checked) return std::unexpected(checked.error());
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(ZevodonError::io(last_error()));
  const OpenFile file(descriptor);
  // The size was checked by path before the file was opened, so the limit is given again in case
  // the file has grown since.
  auto bytes = read_bounded([&](std::span<std::uint8_t> buffer) { return file.read(buffer); }, max_file_size);
  if (!bytes)
    return std::unexpected(
        invalid(fmt::format("Cannot read SVG {}: {}", utf8::lossy(path.native()), bytes.error().display())));
  if (gzip::has_magic(*bytes)) {
    // The inflated data gets the limit anew, because a small compressed file can expand far beyond
    // it.
    auto inflated = gzip::inflate_bounded(*bytes, max_file_size);
    if (!inflated) return std::unexpected(invalid("Cannot decompress SVG: " + inflated.error().display()));
    bytes = std::move(inflated);
  }
  // Made only after inflating, which replaces the buffer this view points into.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!utf8::is_valid(text)) return std::unexpected(invalid("SVG must contain UTF-8 text"));
  return svg_input::parse(text, max_file_size, probe);
}

std::expected<Image, ZevodonError> render_svg_tree(const SvgTree& tree, std::uint32_t short_side,
                                                   const svg_rasteriser::Launch& launch) {
  constexpr float kLongSide = 8192.0f;
  constexpr float kArea = 32'000'000.0f;
  constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t kSideGuard = std::uint32_t{1} << 29;
  const float width = tree.width();
  const float height = tree.height();
  // Written as negated comparisons so that NaN is refused along with zero and negative sides.
  if (!(width > 0.0f) || !(height > 0.0f))
    return std::unexpected(ZevodonError::invalid_input("SVG declares no usable dimensions"));
  // If width * height overflows to infinity, the root becomes 0; the smallest normal float keeps
  // the scale positive.
  const float area_scale = std::max(std::sqrt(kArea / (width * height)), std::numeric_limits<float>::min());
  // The tightest bound wins. For a 400x200 tree and a short side of 1000 the candidates are 5,
  // 20.48 and 20, so the canvas is 2000x1000.
  const float scale = std::min(
      {static_cast<float>(short_side) / std::min(width, height), kLongSide / std::max(width, height), area_scale});
  const std::uint32_t canvas_width = rounded_side(width * scale, kUnbounded);
  const std::uint32_t canvas_height = rounded_side(height * scale, kUnbounded);
  const auto refused = [&](std::string_view reason) {
    const std::string size = fmt::format("SVG could not be rasterised at {}x{}", canvas_width, canvas_height);
    return std::unexpected(invalid(reason.empty() ? size : fmt::format("{}: {}", size, reason)));
  };
  if (canvas_width >= kSideGuard) return refused({});
  // The known amplifiers are priced from the markup, so that the common bombs are refused at once
  // rather than when the child reaches its limits.
  if (const auto reason = svg_cost::refusal(svg_cost::measure(tree.text()), canvas_width, canvas_height))
    return refused(*reason);
  const auto canvas = svg_rasteriser::rasterise(tree.text(), canvas_width, canvas_height, launch);
  if (!canvas) return refused(svg_rasteriser::reason(canvas.error()));
  // The rasteriser returns colours premultiplied by alpha, while callers of this function receive
  // straight alpha.
  return straight_alpha(*canvas);
}

}  // namespace tessel::core
