// reference_cache.h: area references kept on disk, so that every tool's icons of one source are
// measured against a reference computed once.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "area_reference.h"

namespace tessel::bench {

// The reference of `side` pixels for the source file at `source`: read from `folder` when an
// earlier run stored it for a file of the same bytes, else computed with area_average on the
// decoded source (decoded at most once per cache, through `decode`) and stored. Samples are kept
// at 16 bits, far finer than the 8-bit icons they are compared with.
class ReferenceCache {
 public:
  using Decoder = std::function<std::expected<PremultipliedImage, std::string>()>;

  static std::expected<ReferenceCache, std::string> open(const std::filesystem::path& source,
                                                         std::filesystem::path folder, Decoder decode);

  std::expected<PremultipliedImage, std::string> reference(std::uint32_t side);

 private:
  ReferenceCache(std::string key, std::filesystem::path folder, Decoder decode)
      : key_(std::move(key)), folder_(std::move(folder)), decode_(std::move(decode)) {}

  std::string key_;
  std::filesystem::path folder_;
  Decoder decode_;
  std::optional<PremultipliedImage> source_;
};

}  // namespace tessel::bench
