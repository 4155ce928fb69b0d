/*
 * Keeps area averages as files named after a hash of the source's bytes and the side. Opening
 * hashes the source and creates the folder; each request then tries the stored file, and on a miss
 * decodes the source if needed, averages it, stores the result and reads it back. The reader and
 * the writer must agree on one layout: magic, side, then 16-bit samples in native byte order.
 */
#include "reference_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessel::bench {
namespace {

// A change of the file layout needs a new value here, or files from earlier runs would be read
// under the new layout.
constexpr char kMagic[8] = {'t', 's', 'l', 'r', 'e', 'f', '1', '\n'};

// FNV-1a of the file's bytes: which source the stored references belong to.
std::expected<std::string, std::string> content_key(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
    // The cast keeps bytes of 0x80 and above from being sign-extended where char is signed, which
    // would flip the upper bits of the hash.
    hash = (hash ^ static_cast<unsigned char>(*it)) * 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

// A file that is absent, too short, or has another magic or side gives nullopt, which reference()
// takes as a miss and recomputes.
std::optional<PremultipliedImage> read_stored(const std::filesystem::path& path, std::uint32_t side) {
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  std::uint32_t stored_side = 0;
  if (!in.read(magic, sizeof magic) || !std::equal(magic, magic + 8, kMagic) ||
      !in.read(reinterpret_cast<char*>(&stored_side), sizeof stored_side) || stored_side != side) {
    return std::nullopt;
  }
  std::vector<std::uint16_t> samples(std::size_t{side} * side * 4);
  if (!in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2))) return std::nullopt;
  PremultipliedImage image{side, side, std::vector<float>(samples.size())};
  std::transform(samples.begin(), samples.end(), image.samples.begin(), [](std::uint16_t s) { return s / 65535.0f; });
  return image;
}

// Only the width goes into the header, and read_stored takes it for both sides, so the image must
// be square. A sample of 0.5 becomes 32767.5, is stored as 32768 and reads back as about 0.500008.
std::expected<void, std::string> store(const std::filesystem::path& path, const PremultipliedImage& image) {
  std::vector<std::uint16_t> samples(image.samples.size());
  std::transform(image.samples.begin(), image.samples.end(), samples.begin(),
                 [](float s) { return static_cast<std::uint16_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 65535.0f)); });
  // Written beside and renamed, so that a stopped run leaves no half file behind.
  const auto partial = std::filesystem::path(path).concat(".partial");
  {
    // The inner block closes the file before it is renamed.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(kMagic, sizeof kMagic);
    out.write(reinterpret_cast<const char*>(&image.width), sizeof image.width);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    if (!out.flush()) return std::unexpected("cannot write " + partial.string());
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) return std::unexpected("cannot rename " + partial.string() + ": " + error.message());
  return {};
}

}  // namespace

std::expected<ReferenceCache, std::string> ReferenceCache::open(const std::filesystem::path& source,
                                                                std::filesystem::path folder, Decoder decode) {
  auto key = content_key(source);
  if (!key) return std::unexpected(key.error());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  return ReferenceCache(*key, std::move(folder), std::move(decode));
}

std::expected<PremultipliedImage, std::string> ReferenceCache::reference(std::uint32_t side) {
  const auto path = folder_ / (key_ + "-" + std::to_string(side) + ".rgba16");
  if (auto stored = read_stored(path, side)) return *stored;
  // The decoded source stays for later sides. A failed decode leaves source_ empty, so the next
  // miss calls decode_ again.
  if (!source_) {
    auto decoded = decode_();
    if (!decoded) return std::unexpected(decoded.error());
    source_ = std::move(*decoded);
  }
  auto computed = area_average(*source_, side);
  if (auto stored = store(path, computed); !stored) return std::unexpected(stored.error());
  // Read back, so that the first run measures against the same 16-bit samples as later ones.
  if (auto stored = read_stored(path, side)) return *stored;
  return std::unexpected("cannot read back " + path.string());
}

}  // namespace tessel::bench
