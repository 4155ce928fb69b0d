// saturating.h: unsigned 64-bit arithmetic that sticks at the largest value instead of wrapping, for
// estimates that may grow without bound and must never come back small.
#pragma once
#include <cstdint>
#include <limits>

namespace tessel::core::saturating {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

constexpr std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

}  // namespace tessel::core::saturating
