// png.h: the smallest PNG file that a fast and a strong compression setting give for an image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core::png {

inline constexpr int kFastLevel = 1;
inline constexpr int kBestLevel = 8;
// Images whose scanlines (the rows with their filter type bytes) take at most kSmallImageBytes get
// the strongest level as their best setting: it costs several times kBestLevel, too little to show
// on rows this short.
inline constexpr int kSmallImageLevel = 12;
inline constexpr std::size_t kSmallImageBytes = (64 * 4 + 1) * 64;  // a 64 × 64 RGBA icon

// The level of the best setting for scanlines of this many bytes.
int best_level(std::size_t scanline_bytes);

// How the pixels are stored. Smallest decodes to exactly the same pixels as the layout would, in
// fewer bytes: an 8-bit image without a transparent pixel drops its alpha channel, one whose pixels
// are all grey is stored as grey, and one of at most 256 colours gets a palette (PLTE, and tRNS for
// its translucent entries). 16-bit images keep their layout. AsLaidOut keeps the image's own grey,
// grey+alpha, truecolour or truecolour+alpha type, for containers that expect it.
enum class ColourForm { Smallest, AsLaidOut };

// Adaptive: each row under the filter whose output bytes, taken as signed values, have the smallest
// sum of magnitudes (palette rows are never filtered). None: every row as it is.
enum class RowFilter { Adaptive, None };

// A complete PNG file (signature, IHDR, PLTE and tRNS where a palette needs them, IDAT, IEND; not
// interlaced) at 8 or 16 bits, the rows filtered as `filter` says and the data deflated at `level`
// (libdeflate's scale, 0 to 12). Float layouts and images without pixels are refused.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level,
                                                                       ColourForm form = ColourForm::Smallest,
                                                                       RowFilter filter = RowFilter::Adaptive);

// The shortest of three encodings: the adaptively filtered rows at kFastLevel, and at
// best_level(...) both the adaptively filtered rows and the rows unfiltered. The fast one when a
// best one is no shorter, the filtered one when the two best ones are equally long.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image,
                                                              ColourForm form = ColourForm::Smallest);
// The same, releasing the image's pixels once they are filtered, before the slow part.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(Image&& image, ColourForm form = ColourForm::Smallest);

}  // namespace tessel::core::png
