/*
 * Turns one source image into the artwork of one output: the mode is resolved, sides are worked
 * out in float and rounded by rounded_side, the pixels are cropped or resized, and the result is
 * placed on a canvas where the mode or padding calls for one. The free helpers do geometry and
 * pixel blending, while the methods add the settings for padding and filter choice. Target sizes
 * are checked before the crop geometry divides by them. requires_upscaling repeats the geometry of
 * process_image without touching pixels, so a change to one has to be made in the other.
 */
#include "pixels/image_processor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace tessel::core {
namespace {

// As a float this limit becomes 4294967296, so rounded_side still catches every value too large
// for 32 bits.
constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
constexpr float kMarginScale = 0.84f;

struct Extent {
  std::uint32_t width;
  std::uint32_t height;
};

float as_float(std::uint32_t value) { return static_cast<float>(value); }

// Auto never comes out of here. process_image and requires_upscaling both resolve first, so they
// judge the same mode for the same output.
ProcessingMode resolve(ProcessingMode mode, std::uint32_t width, std::uint32_t height) {
  if (mode != ProcessingMode::Auto) return mode;
  return width == height ? ProcessingMode::Crop : ProcessingMode::Fit;
}

// Maskable output ignores padding because its safe zone already sets the margin. Zero, negative
// and NaN paddings all fail the comparison and count as none.
bool padding_applies(float padding, ProcessingMode mode) {
  return padding > std::numeric_limits<float>::epsilon() && mode != ProcessingMode::Maskable;
}

// The share of each side the artwork may use once the padding is taken off both ends.
float inner_share(float padding, ProcessingMode mode) {
  return padding_applies(padding, mode) ? 1.0f - 2.0f * padding : 1.0f;
}

// Without padding the sides are passed through as integers and never go through float. With
// padding 0.1, a side of 192 becomes 0.8 × 192 = 153.6, rounded to 154.
Extent inner_size(std::uint32_t width, std::uint32_t height, float padding, ProcessingMode mode) {
  if (!padding_applies(padding, mode)) return {width, height};
  const float inner = inner_share(padding, mode);
  return {rounded_side(inner * as_float(width), kUnbounded), rounded_side(inner * as_float(height), kUnbounded)};
}

// The smaller ratio wins, so neither side outgrows the target: 400 × 200 into 100 × 100 gives
// min(0.25, 0.5) = 0.25, hence 100 × 50.
float fit_scale(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  return std::min(as_float(width) / as_float(source_width), as_float(height) / as_float(source_height));
}

// Scales the artwork so that its bounding-box diagonal spans 98 % of the safe-zone circle, whose
// radius is 40 % of the shorter output side.
float safe_zone_scale(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                      std::uint32_t height) {
  const float w = as_float(source_width);
  const float h = as_float(source_height);
  const float half_diagonal = std::sqrt(w * w + h * h) * 0.5f;
  // Only a source with both sides zero gets here, and the division below would have no finite
  // result for it.
  if (!(half_diagonal > 0.0f)) return 1.0f;
  // For a 100 × 100 source and a 512 × 512 output this is 200.704 / 70.71, about 2.84, so the
  // artwork becomes 284 pixels wide.
  return as_float(std::min(width, height)) * 0.4f * 0.98f / half_diagonal;
}

// Each side is capped at the canvas and kept at 1 or more, so very thin artwork does not vanish:
// 1000 × 1 at scale 0.1 becomes 100 × 1.
Extent scaled_within(std::uint32_t source_width, std::uint32_t source_height, float scale, std::uint32_t width,
                     std::uint32_t height) {
  return {rounded_side(scale * as_float(source_width), width), rounded_side(scale * as_float(source_height), height)};
}

// One source side is kept whole and the other cut. For a square target, 1920 × 1080 is wider than
// the ratio 1, so the result is 1080 × 1080. Equal ratios take the second return. The source side
// passed as limit keeps rounding from making the crop larger than the source.
Extent crop_size(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  const float ratio = as_float(width) / as_float(height);
  const std::uint32_t crop_width = rounded_side(ratio * as_float(source_height), source_width);
  const std::uint32_t crop_height = rounded_side(as_float(source_width) / ratio, source_height);
  if (as_float(source_width) / as_float(source_height) > ratio) return {crop_width, source_height};
  return {source_width, crop_height};
}

// Where the anchor puts the crop along x and along y, in halves of the spare room: 0, 1 or 2.
std::pair<std::uint32_t, std::uint32_t> anchor_halves(CropPosition anchor) {
  switch (anchor) {
    case CropPosition::Center: return {1, 1};
    case CropPosition::Top: return {1, 0};
    case CropPosition::Bottom: return {1, 2};
    case CropPosition::Left: return {0, 1};
    case CropPosition::Right: return {2, 1};
    case CropPosition::TopLeft: return {0, 0};
    case CropPosition::TopRight: return {2, 0};
    case CropPosition::BottomLeft: return {0, 2};
    case CropPosition::BottomRight: return {2, 2};
  }
  // Reached only by a value that matches no enumerator, which is then treated as centred.
  return {1, 1};
}

// The block of the source that a crop to width:height at the anchor keeps; both sides are non-zero.
PixelWindow crop_window(const Image& source, std::uint32_t width, std::uint32_t height, CropPosition anchor) {
  const Extent crop = crop_size(source.width(), source.height(), width, height);
  const auto [x_halves, y_halves] = anchor_halves(anchor);
  // The crop never exceeds the source, so the unsigned subtractions cannot wrap. With 840 spare
  // columns, halves of 0, 1 and 2 give x = 0, 420 and 840.
  return {x_halves * (source.width() - crop.width) / 2, y_halves * (source.height() - crop.height) / 2, crop.width,
          crop.height};
}

// Rounds down for either sign, so an odd spare pixel goes to the right or bottom: 5 gives 2, and
// -3 gives -2. The 64-bit signed difference lets content larger than the canvas yield a negative
// offset, which composite_over clips.
std::int64_t centred_offset(std::uint32_t canvas, std::uint32_t content) {
  const std::int64_t spare = std::int64_t{canvas} - content;
  return spare >= 0 ? spare / 2 : (spare - 1) / 2;
}

bool has_size(const Image& image, std::uint32_t width, std::uint32_t height) {
  return image.width() == width && image.height() == height;
}

std::expected<void, ZevodonError> check_target(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0)
    return std::unexpected(ZevodonError::invalid_input("Target dimensions must be greater than zero"));
  return {};
}

// Both helpers clamp before the cast, since converting an out-of-range float to an 8-bit integer
// is undefined. 127.6 becomes 127 here and 128 in rounded.
std::uint8_t truncated(float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f)); }
std::uint8_t rounded(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// Source-over of one straight-alpha pixel onto another, partial results truncated to 8 bits. Over a
// fully transparent pixel the result is exactly the source pixel. Placing artwork on a canvas
// truncates, while apply_solid_background rounds. They differ on purpose: each is the stated rule of
// its step, and sharing one would move the edge pixels of every existing bundle by one level.
void blend_over(std::uint8_t* target, const std::uint8_t* pixel) {
  // Leaving here also keeps the divisor below above zero, because a is then at least 1/255.
  if (pixel[3] == 0) return;
  if (pixel[3] == 255 || target[3] == 0) {
    std::copy_n(pixel, 4, target);
    return;
  }
  const float a = as_float(pixel[3]) / 255.0f;
  const float b = as_float(target[3]) / 255.0f;
  // Coverage of the two layers together. Alpha 128 over alpha 128 gives about 0.752, stored as
  // 191. Dividing the weighted colours by it returns them to straight alpha.
  const float out = a + b * (1.0f - a);
  for (int c = 0; c < 3; ++c)
    target[c] = truncated((as_float(pixel[c]) * a + as_float(target[c]) * b * (1.0f - a)) / out);
  target[3] = truncated(out * 255.0f);
}

// Composites RGBA artwork onto an RGBA canvas with its top-left corner at (x, y), clipped to the canvas.
void composite_over(Image& canvas, const Image& art, std::int64_t x, std::int64_t y) {
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(x + art.width(), canvas.width());
  const std::int64_t bottom = std::min<std::int64_t>(y + art.height(), canvas.height());
  std::span<std::uint8_t> target = canvas.samples<std::uint8_t>();
  std::span<const std::uint8_t> source = art.samples<std::uint8_t>();
  for (std::int64_t row = top; row < bottom; ++row)
    for (std::int64_t column = left; column < right; ++column)
      blend_over(&target[static_cast<std::size_t>((row * canvas.width() + column) * 4)],
                 &source[static_cast<std::size_t>(((row - y) * art.width() + (column - x)) * 4)]);
}

}  // namespace

// The checks come before the conversion, which would be undefined for NaN and out-of-range values.
std::uint32_t rounded_side(float value, std::uint32_t limit) {
  float rounded = std::round(value);
  // Written as a negated comparison so that NaN, which fails every comparison, also becomes 1.
  if (!(rounded >= 1.0f)) rounded = 1.0f;
  // The limit is returned as the integer it came in as, not converted back from float. It also
  // outranks the minimum of 1, so a limit of 0 gives 0.
  if (rounded >= static_cast<float>(limit)) return limit;
  return static_cast<std::uint32_t>(rounded);
}

// The smallest icons average their source like the rest: picking single source pixels breaks thin
// strokes apart and picks colours instead of mixing them. Of the averaging filters, Lanczos-3 comes
// closer to an area average of real logos at 16 pixels than the widened triangle does.
ResizeFilter ImageProcessor::filter_for(std::uint32_t larger_side) const {
  if (larger_side >= lanczos_threshold || larger_side <= 16) return ResizeFilter::Lanczos3;
  return ResizeFilter::Triangle;
}

std::expected<Image, ZevodonError> ImageProcessor::process_image(const Image& source, std::uint32_t width,
                                                                 std::uint32_t height, ProcessingMode mode,
                                                                 CropPosition anchor) const {
  const ProcessingMode resolved = resolve(mode, width, height);
  const bool padded = padding_applies(padding, resolved);
  const Extent inner = inner_size(width, height, padding, resolved);
  // The exact flag makes the result precisely the inner size, even if that changes the
  // proportions.
  const auto resized_to_inner = [&](const Image& art) {
    return resize_alpha_aware(art, inner.width, inner.height, filter_for(std::max(inner.width, inner.height)), true);
  };
  switch (resolved) {
    case ProcessingMode::Stretch:
      if (!padded) return resize_alpha_aware(source, width, height, ResizeFilter::Lanczos3, true);
      // A source already at the inner size skips resampling, and composite_centered then only
      // converts and places it.
      if (has_size(source, inner.width, inner.height))
        return composite_centered(source, inner.width, inner.height, width, height);
      return composite_centered(resized_to_inner(source), inner.width, inner.height, width, height);
    case ProcessingMode::Crop: {
      if (auto valid = check_target(width, height); !valid) return std::unexpected(valid.error());
      // The crop is read in place: a copy of it would cost as much as the source itself.
      const PixelWindow window = crop_window(source, width, height, anchor);
      // The window is compared with the inner size, not the output, so a padded crop can also skip
      // resampling. Either branch yields artwork of exactly the inner size, and composite_centered
      // has no second resize to do. A 1080 × 1080 window for a 512 output with padding 0.1 becomes
      // 410 × 410, placed at 51.
      const Image art = window.width == inner.width && window.height == inner.height
                            ? source.region(window.x, window.y, window.width, window.height)
                            : resize_alpha_aware(source, window, inner.width, inner.height,
                                                 filter_for(std::max(inner.width, inner.height)), true);
      if (!padded) return art;
      return composite_centered(art, inner.width, inner.height, width, height);
    }
    case ProcessingMode::Maskable: {
      if (auto valid = check_target(width, height); !valid) return std::unexpected(valid.error());
      const float scale = safe_zone_scale(source.width(), source.height(), width, height);
      const Extent art = scaled_within(source.width(), source.height(), scale, width, height);
      return composite_centered(source, art.width, art.height, width, height);
    }
    case ProcessingMode::Auto:  // resolved to crop or fit above
    case ProcessingMode::Fit: {
      if (!padded) {
        if (auto valid = check_target(width, height); !valid) return std::unexpected(valid.error());
      }
      // Padding shrinks the scale instead of the target box: 400 × 200 into 100 × 100 with padding
      // 0.1 gives 0.25 × 0.8 = 0.2, so 80 × 40 placed at (10, 30).
      const float scale = fit_scale(source.width(), source.height(), width, height) * inner_share(padding, resolved);
      const Extent art = scaled_within(source.width(), source.height(), scale, width, height);
      return composite_centered(source, art.width, art.height, width, height);
    }
  }
  // Every enumerator returns inside the switch, so only a mode value outside the enumeration gets
  // this far.
  return std::unexpected(ZevodonError::invalid_input("Unknown processing mode"));
}

// Width and height serve only as a ratio, and nothing is resampled: 4:3 from the centre of 1920 ×
// 1080 keeps 1440 × 1080 starting at x = 240.
std::expected<Image, ZevodonError> ImageProcessor::crop_to_aspect_ratio(const Image& source, std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        CropPosition anchor) const {
  if (auto valid = check_target(width, height); !valid) return std::unexpected(valid.error());
  const PixelWindow window = crop_window(source, width, height, anchor);
  return source.region(window.x, window.y, window.width, window.height);
}

Image ImageProcessor::composite_centered(const Image& source, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t canvas_width, std::uint32_t canvas_height) const {
  // The final false lets the resize shorten a side to keep the source's proportions: 1000 × 333
  // asked for as 100 × 33 comes out 99 × 33.
  const Image art = has_size(source, width, height)
                        ? source.to_rgba8()
                        : resize_alpha_aware(source, width, height, filter_for(std::max(width, height)), false);
  Image canvas(canvas_width, canvas_height, PixelLayout::Rgba8);
  // On the transparent canvas blend_over copies visible pixels unchanged, so this step costs no
  // precision. Fully transparent artwork pixels are skipped and leave the canvas as it was.
  composite_over(canvas, art, centred_offset(canvas_width, width), centred_offset(canvas_height, height));
  return canvas;
}

// Without a colour the image is only converted to RGBA, and its transparency stays.
Image ImageProcessor::apply_background(Image image, const Background& background) const {
  if (const auto* colour = std::get_if<RgbColour>(&background))
    return apply_solid_background(std::move(image), colour->red, colour->green, colour->blue, 255);
  if (const auto* colour = std::get_if<RgbaColour>(&background))
    return apply_solid_background(std::move(image), colour->red, colour->green, colour->blue, colour->alpha);
  return std::move(image).to_rgba8();
}

Image ImageProcessor::apply_solid_background(Image image, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                             std::uint8_t alpha) const {
  Image out = std::move(image).to_rgba8();
  const std::uint8_t fill[4] = {red, green, blue, alpha};
  const float b = as_float(alpha) / 255.0f;
  std::span<std::uint8_t> pixels = out.samples<std::uint8_t>();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint8_t* pixel = &pixels[i];
    if (pixel[3] == 255) continue;
    // Takes the fill exactly, alpha included. It also keeps coverage above zero below, where a
    // transparent pixel over a transparent fill would divide zero by zero.
    if (pixel[3] == 0) {
      std::copy_n(fill, 4, pixel);
      continue;
    }
    const float a = as_float(pixel[3]) / 255.0f;
    const float coverage = a + b * (1.0f - a);
    for (int c = 0; c < 3; ++c)
      pixel[c] = rounded((as_float(pixel[c]) * a + as_float(fill[c]) * b * (1.0f - a)) / coverage);
    // Over an opaque fill, rounding gives 255 even if the float sum falls just short of 1.
    pixel[3] = rounded(coverage * 255.0f);
  }
  return out;
}

// The padding argument hides the member of that name. Being static, the method can be asked
// without a configured processor.
bool ImageProcessor::requires_upscaling(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                                        std::uint32_t height, ProcessingMode mode, float padding) {
  if (source_width == 0 || source_height == 0) return true;
  const ProcessingMode resolved = resolve(mode, width, height);
  const Extent inner = inner_size(width, height, padding, resolved);
  switch (resolved) {
    case ProcessingMode::Stretch: return inner.width > source_width || inner.height > source_height;
    // The comparison is with the cropped block, not the whole source, since only that block is
    // enlarged.
    case ProcessingMode::Crop: {
      const Extent crop = crop_size(source_width, source_height, width, height);
      return inner.height > crop.height || inner.width > crop.width;
    }
    case ProcessingMode::Maskable: return safe_zone_scale(source_width, source_height, width, height) > 1.0f;
    case ProcessingMode::Auto:
    case ProcessingMode::Fit: break;
  }
  const float scale = fit_scale(source_width, source_height, width, height) * inner_share(padding, resolved);
  // Compares rounded sides, so a tiny enlargement that adds no pixel does not count: a side of 100
  // at scale 1.004 stays 100, while 1.006 makes it 101. The unbounded limit keeps a cap from
  // hiding growth.
  return rounded_side(scale * as_float(source_width), kUnbounded) > source_width ||
         rounded_side(scale * as_float(source_height), kUnbounded) > source_height;
}

// A 512 side gives 430.08, so the artwork is 430 wide and starts at 41. The exact resize stretches
// an image whose proportions differ from the target's.
Image platform_margin(const Image& image, std::uint32_t width, std::uint32_t height, std::uint32_t fill) {
  const std::uint32_t inner_width = rounded_side(as_float(width) * kMarginScale, kUnbounded);
  const std::uint32_t inner_height = rounded_side(as_float(height) * kMarginScale, kUnbounded);
  const Image art = resize_alpha_aware(image, inner_width, inner_height, ResizeFilter::Lanczos3, true);
  Image canvas(width, height, PixelLayout::Rgba8);
  std::span<std::uint8_t> pixels = canvas.samples<std::uint8_t>();
  // Shifting picks the bytes in red, green, blue, alpha order whatever the machine's byte order.
  // The fill has to come before the compositing, so that translucent artwork blends with it.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(fill >> (8 * (i % 4)));
  composite_over(canvas, art, centred_offset(width, inner_width), centred_offset(height, inner_height));
  return canvas;
}

}  // namespace tessel::core
