// png.h: the smallest PNG file that a fast and a strong compression setting give for an image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "error.h"
#include "pixels/image.h"

namespace tessel::core::png {

// Lazy matching, at a small cost over greedy, makes the fast files a fair guide to which trials can
// win at the strong level: at level 1 the plain rows of flat artwork came out 8 % longer than the
// filtered rows and won by 25 % at level 8.
inline constexpr int kFastLevel = 5;

// The strong setting's level falls as images grow. Per byte, level 12 costs about ten times level
// 8 and level 10 three times, for 9 % and 7 % fewer bytes on real icons: the small icons, most of
// the count, take the strongest level at little cost, while on the large icons the level is what
// the whole run waits for. Bounds are scanline bytes (rows with their filter type bytes).
inline constexpr int kSmallImageLevel = 12;
inline constexpr std::size_t kSmallImageBytes = (64 * 4 + 1) * 64;  // a 64 × 64 RGBA icon
inline constexpr int kMediumImageLevel = 10;
inline constexpr std::size_t kMediumImageBytes = (256 * 4 + 1) * 256;  // a 256 × 256 RGBA icon
inline constexpr int kLargeImageLevel = 8;

// The level of the strong setting for scanlines of this many bytes.
int best_level(std::size_t scanline_bytes);

// How the pixels are stored. Smallest decodes to exactly the same pixels as the layout would, in
// fewer bytes: an 8-bit image without a transparent pixel drops its alpha channel, one whose pixels
// are all grey is stored as grey, and one of at most 256 colours may get a palette (PLTE, and tRNS
// for its translucent entries), which encode() keeps only when its file is the shorter and
// encode_at_level() whenever the palette costs less than it saves. 16-bit images keep their layout.
// AsLaidOut keeps the image's own grey, grey+alpha, truecolour or truecolour+alpha type, for
// containers that expect it.
enum class ColourForm { Smallest, AsLaidOut };

// How each row's filter is chosen. MinSum: the filter whose output bytes, taken as signed values,
// have the smallest sum of magnitudes. Entropy: the filter whose output bytes have the lowest
// order-0 entropy. None: every row as it is. Palette rows are never filtered.
enum class RowFilter { MinSum, Entropy, None };

// A complete PNG file (signature, IHDR, PLTE and tRNS where a palette needs them, IDAT, IEND; not
// interlaced) at 8 or 16 bits, the rows filtered as `filter` says and the data deflated at `level`
// (libdeflate's scale, 0 to 12). Float layouts and images without pixels are refused.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode_at_level(const Image& image, int level,
                                                                       ColourForm form = ColourForm::Smallest,
                                                                       RowFilter filter = RowFilter::MinSum);

// The shortest file of several trials, the earliest on a tie. At kFastLevel: the palette, when the
// smallest form has one, then the direct form (grey or truecolour, alpha only when used) under
// MinSum, Entropy and None. At best_level(...) of their scanlines: the palette, the direct form
// under whichever of MinSum and Entropy gave the shorter fast stream, and the direct form under
// None. A strong trial replaces the kept file only when shorter, so the fast setting wins a tie.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(const Image& image,
                                                              ColourForm form = ColourForm::Smallest);
// The same, releasing the image's pixels once the fast setting is done, before the slow part.
std::expected<std::vector<std::uint8_t>, ZevodonError> encode(Image&& image, ColourForm form = ColourForm::Smallest);

}  // namespace tessel::core::png
