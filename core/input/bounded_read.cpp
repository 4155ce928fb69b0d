/*
 * Collects a caller-supplied byte stream into one vector, chunk by chunk, taking one byte beyond
 * the limit as proof of excess.
 */
#include "input/bounded_read.h"

#include <algorithm>

namespace tessel::core {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::expected<std::vector<std::uint8_t>, ZevodonError> read_bounded(const ReadSome& read_some, std::uint64_t limit) {
  // Adding one to UINT64_MAX would wrap to 0, and the loop would never read.
  const std::uint64_t allowance = limit == UINT64_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < allowance) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, allowance - bytes.size()));
    const std::size_t start = bytes.size();
    bytes.resize(start + want);
    const auto got = read_some(std::span(bytes).subspan(start, want));
    if (!got) return std::unexpected(got.error());
    // A short read drops its unused tail, so the next chunk starts right after the real bytes.
    bytes.resize(start + std::min(*got, want));
    if (*got == 0) break;
  }
  if (bytes.size() > limit)
    return std::unexpected(
        ZevodonError::invalid_input("SVG input exceeds the 50 MiB byte limit before or after decompression"));
  return bytes;
}

}  // namespace tessel::core
