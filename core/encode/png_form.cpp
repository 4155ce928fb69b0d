/*
 * Chooses how an image's pixels are stored in a PNG and converts its rows to that form.
 * smallest_forms scans the pixels for transparency, colour and the number of distinct values, then
 * offers a palette form, when it pays, ahead of the direct form; as_laid_out keeps the image's own
 * layout. row_bytes later writes one row at a time and finds palette indices through the index
 * that smallest_forms filled, so a form belongs to the image it was made from.
 */
#include "encode/png_form.h"

#include <algorithm>

namespace tessel::core::png {
namespace {

// Pixel i of an 8-bit image as packed RGBA, red in the lowest byte.
std::uint32_t packed_pixel(std::span<const std::uint8_t> samples, std::uint32_t channels, std::size_t i) {
  const std::uint8_t* p = samples.data() + i * channels;
  switch (channels) {
    case 1: return p[0] * 0x010101u | 0xff000000u;
    case 2: return p[0] * 0x010101u | std::uint32_t{p[1]} << 24;
    case 3: return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xff000000u;
    default: return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}

ColourType layout_type(PixelLayout layout) {
  switch (channel_count(layout)) {
    case 1: return Greyscale;
    case 2: return GreyscaleAlpha;
    case 3: return Truecolour;
    default: return TruecolourAlpha;
  }
}

}  // namespace

// Returns the colour's index, adding the colour when it is new; a new colour beyond kMaxColours
// gives nullopt. Collisions move on to the next slot, so the table needs more slots than
// kMaxColours for the search to end.
std::optional<std::uint8_t> ColourIndex::index_of(std::uint32_t colour) {
  // The shift keeps the top 10 bits of the product, a starting slot from 0 to 1023.
  std::size_t slot = (colour * 0x9e3779b1u) >> 22;
  while (true) {
    Slot& entry = slots_[slot];
    if (entry.used && entry.colour == colour) return entry.index;
    if (!entry.used) {
      if (colours_.size() == kMaxColours) return std::nullopt;
      entry = {colour, static_cast<std::uint8_t>(colours_.size()), true};
      colours_.push_back(colour);
      return entry.index;
    }
    slot = (slot + 1) % slots_.size();
  }
}

Form as_laid_out(const Image& image) {
  Form form;
  form.type = layout_type(image.layout());
  form.depth = static_cast<std::uint8_t>(8 * bytes_per_sample(image.layout()));
  form.pixel_bytes = std::size_t{channel_count(image.layout())} * bytes_per_sample(image.layout());
  return form;
}

std::vector<Form> smallest_forms(const Image& image) {
  std::vector<Form> forms;
  // Grey8 already takes one byte a pixel, and packed_pixel reads only 8-bit samples.
  if (bytes_per_sample(image.layout()) != 1 || image.layout() == PixelLayout::Grey8) {
    forms.push_back(as_laid_out(image));
    return forms;
  }
  const std::span<const std::uint8_t> samples = image.samples<std::uint8_t>();
  const std::uint32_t channels = channel_count(image.layout());
  const std::size_t pixels = image.pixel_count();
  bool opaque = true;
  bool grey = true;
  ColourIndex first_seen;
  bool few_colours = true;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t colour = packed_pixel(samples, channels, i);
    // Alpha is the top byte, so one comparison tests whether it is 255.
    opaque = opaque && colour >= 0xff000000u;
    grey = grey && (colour & 0xff) == (colour >> 8 & 0xff) && (colour & 0xff) == (colour >> 16 & 0xff);
    few_colours = few_colours && first_seen.index_of(colour).has_value();
  }

  const std::size_t direct_bytes = (grey ? 1 : 3) + (opaque ? 0 : 1);
  const std::size_t palette_bytes = first_seen.colours().size() * (opaque ? 3 : 4);
  // The palette must cost less than the bytes its one-byte indices save. For 256 opaque coloured
  // pixels the saving is 256 × 2 = 512 bytes: 100 colours cost 300 and get a palette, 200 cost 600
  // and do not.
  if (few_colours && !(grey && opaque) && palette_bytes < pixels * (direct_bytes - 1)) {
    Form& form = forms.emplace_back();
    form.type = Indexed;
    form.pixel_bytes = 1;
    form.palette = first_seen.colours();
    // Translucent entries go first because tRNS lists alphas from entry 0 and may stop after the
    // last translucent one.
    std::ranges::stable_partition(form.palette, [](std::uint32_t colour) { return colour < 0xff000000u; });
    // The partition may have moved colours, so the indices are assigned again in the final order.
    for (std::uint32_t colour : form.palette) form.index.index_of(colour);
  }
  // The direct form goes last, where the trials in png.cpp look for it.
  Form& form = forms.emplace_back();
  form.type = grey ? (opaque ? Greyscale : GreyscaleAlpha) : (opaque ? Truecolour : TruecolourAlpha);
  form.pixel_bytes = direct_bytes;
  return forms;
}

// Must agree with the chunks that assemble writes, since file lengths are compared with it. Ten
// colours, two of them translucent, give 12 + 30 + 12 + 2 = 56 bytes.
std::size_t palette_chunk_bytes(const Form& form) {
  if (form.palette.empty()) return 0;
  const auto translucent =
      std::ranges::count_if(form.palette, [](std::uint32_t colour) { return colour < 0xff000000u; });
  constexpr std::size_t kChunkFrame = 12;  // length, type and CRC
  return kChunkFrame + 3 * form.palette.size() +
         (translucent > 0 ? kChunkFrame + static_cast<std::size_t>(translucent) : 0);
}

void row_bytes(const Image& image, Form& form, std::uint32_t y, std::span<std::uint8_t> out) {
  const std::uint32_t channels = channel_count(image.layout());
  const std::size_t width = image.width();
  if (bytes_per_sample(image.layout()) == 2) {
    const std::size_t samples = width * channels;
    const std::span<const std::uint16_t> row = image.samples<std::uint16_t>().subspan(y * samples, samples);
    for (std::size_t i = 0; i < samples; ++i) {
      // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
      out[2 * i] = static_cast<std::uint8_t>(row[i] >> 8);
      out[2 * i + 1] = static_cast<std::uint8_t>(row[i]);
    }
    return;
  }
  const std::span<const std::uint8_t> row =
      image.samples<std::uint8_t>().subspan(y * width * channels, width * channels);
  if (form.pixel_bytes == channels && form.type != Indexed) {
    std::ranges::copy(row, out.begin());
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t colour = packed_pixel(row, channels, x);
    switch (form.type) {
      // The lookup cannot come back empty: the scan put every colour of this image in the palette.
      case Indexed: out[x] = *form.index.index_of(colour); break;
      // Red, green and blue are equal in a grey form, so the lowest byte serves for all three.
      case Greyscale: out[x] = static_cast<std::uint8_t>(colour); break;
      case GreyscaleAlpha:
        out[2 * x] = static_cast<std::uint8_t>(colour);
        out[2 * x + 1] = static_cast<std::uint8_t>(colour >> 24);
        break;
      case Truecolour:
        for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        break;
      case TruecolourAlpha:
        for (std::size_t c = 0; c < 4; ++c) out[4 * x + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        break;
    }
  }
}

}  // namespace tessel::core::png
