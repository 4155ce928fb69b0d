// png_form.h: how a PNG stores an image's pixels (colour type, depth, palette) and the rows of
// bytes that form gives.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixels/image.h"

namespace tessel::core::png {

enum ColourType : std::uint8_t { Greyscale = 0, Truecolour = 2, Indexed = 3, GreyscaleAlpha = 4, TruecolourAlpha = 6 };

// The colours of a palette and the index of each, in an open-addressed table: at most 256 colours
// in 1,024 slots keeps every probe short.
class ColourIndex {
 public:
  static constexpr std::size_t kMaxColours = 256;

  // The colour's index, entering it when new; nullopt once a 257th colour turns up.
  std::optional<std::uint8_t> index_of(std::uint32_t colour);
  const std::vector<std::uint32_t>& colours() const { return colours_; }

 private:
  struct Slot {
    std::uint32_t colour = 0;
    std::uint8_t index = 0;
    bool used = false;
  };
  std::array<Slot, 1024> slots_{};
  std::vector<std::uint32_t> colours_;
};

struct Form {
  ColourType type = TruecolourAlpha;
  std::uint8_t depth = 8;
  std::size_t pixel_bytes = 4;
  std::vector<std::uint32_t> palette;  // packed RGBA, red lowest, the entries with alpha below 255 first
  ColourIndex index;                   // colour to palette entry, when there is a palette
};

// The image's own grey, grey+alpha, truecolour or truecolour+alpha type at its own depth.
Form as_laid_out(const Image& image);

// The forms worth trying for an 8-bit image, each holding its pixels exactly: the smallest direct
// form (grey without alpha when every pixel is opaque grey, else grey or truecolour, with alpha only
// when some pixel is not opaque) and, when the image has at most 256 colours and a palette costs
// less than it saves, a palette before it. Deeper images keep their own layout.
std::vector<Form> smallest_forms(const Image& image);

// The bytes the form adds to the file beside the image data: PLTE and tRNS chunks.
std::size_t palette_chunk_bytes(const Form& form);

// Row y of the image as the file stores it in `form`, 16-bit samples big-endian; `out` holds
// form.pixel_bytes × width bytes.
void row_bytes(const Image& image, Form& form, std::uint32_t y, std::span<std::uint8_t> out);

}  // namespace tessel::core::png
