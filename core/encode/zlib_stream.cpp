#include "encode/zlib_stream.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <array>

namespace tessel::core::zlib {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The levels that parse near-optimally hold megabytes of match-finder state; the others a few
// hundred kilobytes.
constexpr int kFirstNearOptimalLevel = 10;

// Setting a compressor up costs more than many small images take to compress, and a compressor
// serves any number of streams, one at a time; so each thread keeps one per level below the
// near-optimal ones, and one near-optimal compressor, of the level it last needed, so that no
// thread holds the large state twice.
libdeflate_compressor* compressor_for(int level) {
  struct Held {
    int level = -1;
    Compressor compressor;
  };
  thread_local std::array<Compressor, kFirstNearOptimalLevel> light;
  thread_local Held near_optimal;
  if (level < kMinLevel || level > kMaxLevel) return nullptr;
  if (level < kFirstNearOptimalLevel) {
    Compressor& compressor = light[static_cast<std::size_t>(level)];
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
    return compressor.get();
  }
  if (near_optimal.level != level) {
    near_optimal.compressor.reset();
    near_optimal.compressor.reset(libdeflate_alloc_compressor(level));
    near_optimal.level = near_optimal.compressor ? level : -1;
  }
  return near_optimal.compressor.get();
}

std::expected<libdeflate_compressor*, ZevodonError> usable_compressor(int level) {
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor)
    return std::unexpected(ZevodonError::image(fmt::format("compression level {} is unavailable", level)));
  return compressor;
}

// Bytes the compressor may leave unused at the end of its buffer: a stream that reports no room
// needed more than the buffer less this margin.
constexpr std::size_t kOutputSlack = 64;

Stream compress_into(libdeflate_compressor* compressor, std::span<const std::uint8_t> data, std::size_t room) {
  Stream out{std::make_unique_for_overwrite<std::uint8_t[]>(room), 0};
  out.size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.buffer.get(), room);
  return out;
}

}  // namespace

std::expected<Stream, ZevodonError> compress(std::span<const std::uint8_t> data, int level) {
  auto compressor = usable_compressor(level);
  if (!compressor) return std::unexpected(compressor.error());
  Stream stream = compress_into(*compressor, data, libdeflate_zlib_compress_bound(*compressor, data.size()));
  if (stream.size == 0) return std::unexpected(ZevodonError::image("the compressed image data did not fit its buffer"));
  return stream;
}

std::expected<Stream, ZevodonError> compress_shorter_than(std::span<const std::uint8_t> data, int level,
                                                          std::size_t limit) {
  auto compressor = usable_compressor(level);
  if (!compressor) return std::unexpected(compressor.error());
  if (limit == 0) return Stream{};
  Stream stream = compress_into(*compressor, data, limit - 1 + kOutputSlack);
  if (stream.size >= limit) stream = Stream{};
  return stream;
}

}  // namespace tessel::core::zlib
