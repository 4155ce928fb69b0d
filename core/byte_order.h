// byte_order.h: fixed-width integers read from and written to byte buffers in a stated byte order,
// for the container formats the engine and the updater read and write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessel::core::byte_order {

// `width` bytes (1 to 8) at `at`, least significant first. The caller has checked the bounds.
constexpr std::uint64_t load_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

constexpr std::uint16_t load_le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(load_le(bytes, at, 2));
}

constexpr std::uint32_t load_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(load_le(bytes, at, 4));
}

constexpr std::uint32_t load_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Overwrites `width` bytes at `at` with the value, least significant first.
constexpr void store_le(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace tessel::core::byte_order
