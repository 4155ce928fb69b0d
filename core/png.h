// png.h: the smallest PNG file that a fast and a strong compression setting give for an image.
#pragma once
#include <cstdint>
#include <expected>
#include <vector>

#include "error.h"
#include "image.h"

namespace tessel::core::png {

inline constexpr int kFastLevel = 1;
inline constexpr int kBestLevel = 10;

// A complete PNG file (signature, IHDR, IDAT, IEND; not interlaced) in the image's own grey, grey+alpha,
// truecolour or truecolour+alpha type at 8 or 16 bits, each row filtered adaptively and the data
// deflated at `level` (libdeflate's scale, 0 to 12). Float layouts and images without pixels are refused.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level);

// The shorter of the encodings at kFastLevel and kBestLevel; the fast one when they are equally long.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image);

}  // namespace tessel::core::png
