// png.h: the smallest PNG file that a fast and a strong compression setting give for an image.
#pragma once
#include <cstdint>
#include <expected>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core::png {

inline constexpr int kFastLevel = 1;
inline constexpr int kBestLevel = 9;

// How the pixels are stored. Smallest decodes to exactly the same pixels as the layout would, in
// fewer bytes: an 8-bit image without a transparent pixel drops its alpha channel, one whose pixels
// are all grey is stored as grey, and one of at most 256 colours gets a palette (PLTE, and tRNS for
// its translucent entries). 16-bit images keep their layout. AsLaidOut keeps the image's own grey,
// grey+alpha, truecolour or truecolour+alpha type, for containers that expect it.
enum class ColourForm { Smallest, AsLaidOut };

// A complete PNG file (signature, IHDR, PLTE and tRNS where a palette needs them, IDAT, IEND; not
// interlaced) at 8 or 16 bits, each row filtered adaptively and the data deflated at `level`
// (libdeflate's scale, 0 to 12). Float layouts and images without pixels are refused.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level,
                                                                       ColourForm form = ColourForm::Smallest);

// The shorter of the encodings at kFastLevel and kBestLevel; the fast one when they are equally long.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image,
                                                              ColourForm form = ColourForm::Smallest);
// The same, releasing the image's pixels once they are filtered, before the slow part.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(Image&& image, ColourForm form = ColourForm::Smallest);

}  // namespace tessel::core::png
