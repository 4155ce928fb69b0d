// lanes.h: one RGBA pixel of floats worked on as a unit, through the compiler's vector extension.
#pragma once
#include <cstdint>
#include <cstring>

namespace tessel::core::lanes {

// Arithmetic on Lanes is lane by lane, each lane rounded as the same scalar expression would be, so a
// loop over pixels written with Lanes gives the same bits as one over their samples.
using Lanes = float __attribute__((vector_size(16)));
using Words = std::int32_t __attribute__((vector_size(16)));

inline Lanes load(const float* pixel) {
  Lanes value;
  std::memcpy(&value, pixel, sizeof value);
  return value;
}

inline void store(Lanes value, float* pixel) { std::memcpy(pixel, &value, sizeof value); }

// value > 0 ? min(value, 1) : 0 in every lane, so that NaN lands on 0 and infinities on the nearer end.
inline Lanes unit_clamp(Lanes value) {
  const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lanes below_one = one < value ? one : value;
  return value > Lanes{} ? below_one : Lanes{};
}

}  // namespace tessel::core::lanes
