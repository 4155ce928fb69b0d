// bounded_read.h: reading a source to its end without ever holding more than a limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "error.h"

namespace tessel::core {

// Fills a prefix of the buffer and says how many bytes it wrote; 0 means the source is exhausted.
using ReadSome = std::function<std::expected<std::size_t, ZevodonError>(std::span<std::uint8_t>)>;

// Everything the source yields, asking it for at most limit + 1 bytes in all. A read error comes back
// as it is (an IoError); more than `limit` bytes is InvalidInput "SVG input exceeds the 50 MiB byte
// limit before or after decompression".
std::expected<std::vector<std::uint8_t>, ZevodonError> read_bounded(const ReadSome& read_some, std::uint64_t limit);

}  // namespace tessel::core
