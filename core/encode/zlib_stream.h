// zlib_stream.h: zlib streams from libdeflate at a chosen level, each thread reusing its compressors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "error.h"

namespace tessel::core::zlib {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 12;  // libdeflate's scale

// A zlib stream in a buffer of its own. The buffer is left uninitialised: the compressor writes
// only what the stream needs, so room it never uses costs no zeroing and no memory pages.
struct Stream {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t size = 0;  // 0 when the stream did not fit its buffer
  std::span<const std::uint8_t> bytes() const { return {buffer.get(), size}; }
};

// The zlib stream of `data`, in a buffer of the compressor's worst case.
std::expected<Stream, ZevodonError> compress(std::span<const std::uint8_t> data, int level);

// The zlib stream of `data` if it is shorter than `limit` bytes; a stream of size 0 when it is not.
std::expected<Stream, ZevodonError> compress_shorter_than(std::span<const std::uint8_t> data, int level,
                                                          std::size_t limit);

}  // namespace tessel::core::zlib
