// tessel_fidelity: the whole-run benchmark's measuring tool for icons already written.
//
//   tessel_fidelity psnr SOURCE.png SIZES.txt CACHE-DIR ICON-DIR
//       For every "square" row of SIZES.txt (bench/baselines/sizes.txt), one line
//       "name side psnr": the icon ICON-DIR/name against the area average of the source
//       (composite_psnr), "-" when the source's shorter side is below the size, "missing" when
//       the folder has no such icon. References are cached in CACHE-DIR.
//   tessel_fidelity reencode IN.png OUT.png
//       Decodes a PNG and writes it again with tessel's PNG encoder; prints the new size in bytes.
//   tessel_fidelity same A.png B.png
//       Exit status 0 when both decode to the same 8-bit RGBA samples, transparent ones included.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encode/png.h"
#include "input/raster_input.h"
#include "pixels/image_processor.h"
#include "psnr.h"
#include "reference_cache.h"

namespace fs = std::filesystem;
using tessel::core::Image;

namespace {

struct SquareSize {
  std::string name;
  std::uint32_t side = 0;
};

std::expected<std::vector<SquareSize>, std::string> square_sizes(const fs::path& sizes) {
  std::ifstream in(sizes);
  if (!in) return std::unexpected("cannot read " + sizes.string());
  std::vector<SquareSize> result;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, kind;
    std::uint32_t width = 0, height = 0;
    if (!(fields >> name) || name.starts_with('#')) continue;
    if (!(fields >> width >> height >> kind)) return std::unexpected(sizes.string() + ": bad line: " + line);
    if (kind == "square") result.push_back({name, width});
  }
  return result;
}

std::expected<Image, std::string> decode(const fs::path& path) {
  auto image = tessel::core::load_image(path, tessel::core::ImageProcessor{});
  if (!image) return std::unexpected(path.string() + ": " + image.error().display());
  return std::move(*image);
}

std::expected<void, std::string> print_psnr(const fs::path& source, const fs::path& sizes, const fs::path& cache,
                                            const fs::path& icons) {
  auto rows = square_sizes(sizes);
  if (!rows) return std::unexpected(rows.error());
  // Decoding the source up front tells its size; the cache still spares the averaging.
  auto decoded = decode(source);
  if (!decoded) return std::unexpected(decoded.error());
  const std::uint32_t shorter = std::min(decoded->width(), decoded->height());
  auto references = tessel::bench::ReferenceCache::open(
      source, cache, [&]() -> std::expected<tessel::bench::PremultipliedImage, std::string> {
        return tessel::bench::premultiplied(*decoded);
      });
  if (!references) return std::unexpected(references.error());

  for (const auto& row : *rows) {
    const fs::path icon_path = icons / row.name;
    if (row.side > shorter) {
      std::printf("%s %u -\n", row.name.c_str(), row.side);
      continue;
    }
    if (!fs::exists(icon_path)) {
      std::printf("%s %u missing\n", row.name.c_str(), row.side);
      continue;
    }
    auto icon = decode(icon_path);
    if (!icon) return std::unexpected(icon.error());
    if (icon->width() != row.side || icon->height() != row.side) {
      return std::unexpected(icon_path.string() + " is " + std::to_string(icon->width()) + "x" +
                             std::to_string(icon->height()) + ", not " + std::to_string(row.side) + " square");
    }
    auto reference = references->reference(row.side);
    if (!reference) return std::unexpected(reference.error());
    std::printf("%s %u %.2f\n", row.name.c_str(), row.side,
                tessel::bench::composite_psnr(*reference, tessel::bench::premultiplied(*icon)));
  }
  return {};
}

std::expected<void, std::string> reencode(const fs::path& in, const fs::path& out) {
  auto image = decode(in);
  if (!image) return std::unexpected(image.error());
  auto bytes = tessel::core::png::encode(std::move(*image));
  if (!bytes) return std::unexpected(in.string() + ": " + bytes.error().display());
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  if (!file.flush()) return std::unexpected("cannot write " + out.string());
  std::printf("%zu\n", bytes->size());
  return {};
}

std::expected<bool, std::string> same_pixels(const fs::path& a, const fs::path& b) {
  auto first = decode(a);
  if (!first) return std::unexpected(first.error());
  auto second = decode(b);
  if (!second) return std::unexpected(second.error());
  return std::move(*first).to_rgba8() == std::move(*second).to_rgba8();
}

int usage() {
  std::fprintf(stderr,
               "usage: tessel_fidelity psnr SOURCE.png SIZES.txt CACHE-DIR ICON-DIR\n"
               "       tessel_fidelity reencode IN.png OUT.png\n"
               "       tessel_fidelity same A.png B.png\n");
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "tessel_fidelity: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "psnr") {
    auto done = print_psnr(args[1], args[2], args[3], args[4]);
    return done ? 0 : fail(done.error());
  }
  if (args.size() == 3 && args[0] == "reencode") {
    auto done = reencode(args[1], args[2]);
    return done ? 0 : fail(done.error());
  }
  if (args.size() == 3 && args[0] == "same") {
    auto same = same_pixels(args[1], args[2]);
    if (!same) return fail(same.error());
    return *same ? 0 : 1;
  }
  return usage();
}
