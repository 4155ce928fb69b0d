// gzip.h: recognising, inflating under a limit, and making gzip data.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "error.h"

namespace tessel::core::gzip {

// At least two bytes, the first 0x1F 0x8B.
bool has_magic(std::span<const std::uint8_t> bytes);

// The first gzip member inflated through read_bounded with `limit`: corrupt or truncated data is an
// IoError, more than `limit` bytes the read_bounded InvalidInput. Bytes after the member are ignored.
std::expected<std::vector<std::uint8_t>, ZevodonError> inflate_bounded(std::span<const std::uint8_t> data,
                                                                       std::uint64_t limit);

// One gzip member holding the bytes.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes);

}  // namespace tessel::core::gzip
