// ico.h: the ICO container writer: a header, a directory and one PNG stream per image.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core::ico {

// One ICO file holding every image as a complete PNG stream, in the given order. Images must be
// square, 1 to 256 pixels a side; any failure is an `IcoError`.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(std::span<const Image> images);

}  // namespace tessel::core::ico
