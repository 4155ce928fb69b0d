// The extras of each artwork: zevodon.ico, zevodon.png, zevodon.svg and the preview's source copy.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include "encode/ico.h"
#include "output/output_manager.h"
#include "encode/png.h"
#include "pixels/resize.h"
#include "generate/zevodon_generator.h"

namespace tessel::core {
namespace {

constexpr std::uint32_t kPreviewSide = 512;
constexpr std::uint32_t kZevodonPngSide = 32;

// Reads the whole file as raw bytes; the stream buffer iterators skip no whitespace, and an empty
// file gives an empty vector.
std::expected<std::vector<std::uint8_t>, ZevodonError> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file || file.bad()) return std::unexpected(ZevodonError::io(std::error_code(errno, std::generic_category())));
  return bytes;
}

// Compares the paths component by component without touching the disk: "a//b" equals "a/b", but
// "a/./b" does not.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::ranges::equal(a, b);
}

}  // namespace

// Makes the extras one after another. A failure is recorded against its own path in the result and
// the next extra still runs. Call it once the artwork's PNG outputs are recorded in
// result.written, because the zevodon.png step looks there for a file it can reuse.
void ZevodonGenerator::write_artwork_extras(const Artwork& artwork, const std::filesystem::path& output_dir,
                                            GenerationResult& result) const {
  // Extras use only the general background; the Apple and maskable colours play no part here.
  const Background extras_background =
      config_.background ? Background{*config_.background} : Background{std::monostate{}};
  const auto name = [&](std::string_view base) { return artwork::filename(base, artwork.dark); };
  // The artwork fitted to side × side in the configured mode, on the extras background.
  const auto fitted = [&](std::uint32_t width, std::uint32_t height) -> std::expected<Image, ZevodonError> {
    auto image = settings_.process_image(artwork.image, width, height, config_.mode, config_.crop_position);
    if (!image) return std::unexpected(image.error());
    return settings_.apply_background(std::move(*image), extras_background);
  };
  // Writes the extra when its bytes could be made; either way its outcome is recorded.
  const auto write = [&](const std::string& file_name,
                         const std::expected<std::vector<std::uint8_t>, ZevodonError>& bytes) {
    // A file whose bytes could not be made is never opened for writing; its error goes straight to
    // the failures.
    collect_failure(output_dir / file_name,
                    bytes ? write_extra(config_.overwrite, output_dir, file_name, *bytes, result)
                          : std::expected<void, ZevodonError>(std::unexpected(bytes.error())),
                    result);
  };

  if (!artwork.ico_sizes.empty()) {
    const auto path = output_dir / name("zevodon.ico");
    // The lambda lets any step return early and end only the ICO, with a single place below that
    // records the outcome.
    auto outcome = [&]() -> std::expected<void, ZevodonError> {
      // The entries are fitted side by side on the work pool; the first failure in size order counts.
      std::vector<std::expected<Image, ZevodonError>> fits(artwork.ico_sizes.size());
      // Each task writes only the element at its own index and the vector is never resized
      // meanwhile, so no lock is needed.
      tbb::parallel_for(std::size_t{0}, fits.size(), [&](std::size_t index) {
        fits[index] = fitted(artwork.ico_sizes[index], artwork.ico_sizes[index]);
      });
      std::vector<Image> images;
      // Collecting after the parallel part, in index order, keeps the entries in the order of
      // ico_sizes and makes the reported error the same on every run.
      for (auto& fit : fits) {
        if (!fit) return std::unexpected(fit.error());
        images.push_back(std::move(*fit));
      }
      auto bytes = ico::encode(images);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto written = output_manager::write_file_safely(path, *bytes, config_.overwrite); !written)
        return std::unexpected(written.error());
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      if (error) return std::unexpected(ZevodonError::io(error));
      // Counted only after the write and the size query have both succeeded, so the totals cover
      // finished files.
      result.bytes_written += size;
      result.written.push_back(path);
      return {};
    }();
    collect_failure(path, outcome, result);
  }

  if (std::ranges::find(config_.output_formats, OutputFormat::Png) != config_.output_formats.end()) {
    write(name("zevodon.png"), [&]() -> std::expected<std::vector<std::uint8_t>, ZevodonError> {
      const auto p32 = output_dir / name("zevodon-32x32.png");
      // Only a file recorded in this result counts. One left in the directory by an earlier run
      // may show other artwork and is not reused.
      if (std::ranges::any_of(result.written, [&](const auto& path) { return same_path(path, p32); })) {
        auto size = png::read_dimensions(p32);
        if (!size) return std::unexpected(size.error());
        // A file of that name with other dimensions is passed over, and the image is made afresh
        // below.
        if (size->first == kZevodonPngSide && size->second == kZevodonPngSide) return read_file(p32);
      }
      // The side never exceeds the source's shorter side, so a 20 × 48 source gives a 20 × 20
      // image and a 64 × 64 one gives 32 × 32.
      const std::uint32_t side = std::min({artwork.image.width(), artwork.image.height(), kZevodonPngSide});
      auto image = fitted(side, side);
      if (!image) return std::unexpected(image.error());
      return png::encode(std::move(*image));
    }());
  }

  if (artwork.svg) write(name("zevodon.svg"), std::vector<std::uint8_t>(artwork.svg->begin(), artwork.svg->end()));

  if (config_.preview) {
    // The smaller ratio makes both sides fit: 1024 × 256 gives 0.5 and a 512 × 128 preview. Small
    // sources grow, so 128 × 64 becomes 512 × 256.
    const double ratio = std::min(double{kPreviewSide} / artwork.image.width(), double{kPreviewSide} / artwork.image.height());
    const auto side = [&](std::uint32_t length) {
      // Very thin sources would round to nothing: at 2048 × 1 the ratio is 0.25 and the height
      // rounds to 0, so it is raised to 1.
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * ratio)));
    };
    // Resized straight from the source image rather than through fitted, so the configured mode,
    // padding and background do not apply to the preview.
    const Image preview = resize_alpha_aware(artwork.image, side(artwork.image.width()), side(artwork.image.height()),
                                             ResizeFilter::Triangle, true);
    write(name("zevodon-source.png"), png::encode(preview));
  }
}

}  // namespace tessel::core
