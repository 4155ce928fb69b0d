/*
 * Parses an SVG document with librsvg and draws it through cairo into memory the caller receives.
 * Loading sets up the process-wide defaults, parses the text, fixes the resolution and only then
 * measures the document; drawing scales by that measured size. The canvas comes back
 * premultiplied, and the conversion to straight RGBA overwrites it in place. Library failures are
 * turned into strings, so no GError leaves this code.
 */
#include "svg/child_tree.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <span>

#include "svg/child_fonts.h"

namespace tessel::core {

// Owns one reference to the handle and gives it back on destruction. Copying is deleted because
// two owners would release the same reference twice; trees share one Document through a shared_ptr
// instead.
struct SvgTree::Document {
  explicit Document(RsvgHandle* handle) : handle(handle) {}
  ~Document() { g_object_unref(handle); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  RsvgHandle* handle;
};

namespace {

// The largest canvas side the drawing library accepts.
constexpr std::uint32_t kMaxCanvasSide = 32767;
// CSS pixels per inch, for absolute units. The renderer's own default is 90.
constexpr double kDotsPerInch = 96.0;

// Sets the resolution for every document the renderer reads, including the ones its image loader
// creates for embedded SVG images, which only the process-wide default reaches.
void prepare_renderer() {
  static std::once_flag once;
  std::call_once(once, [] {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    rsvg_set_default_dpi(kDotsPerInch);
    G_GNUC_END_IGNORE_DEPRECATIONS
    svg_fonts::use_system_fonts();
  });
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. The text
// is copied out first, and a null error is accepted.
std::string message_of(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message;
}

// Tries the direct pixel size first and falls back to the viewBox when the renderer cannot give
// one. Without a viewBox the result is 0 × 0, which callers must expect.
std::pair<float, float> intrinsic_size(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height))
    return {static_cast<float>(width), static_cast<float>(height)};
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength declared_width{};
  RsvgLength declared_height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &declared_width, &has_height, &declared_height, &has_viewbox,
                                       &viewbox);
  if (has_viewbox) return {static_cast<float>(viewbox.width), static_cast<float>(viewbox.height)};
  return {0.0f, 0.0f};
}

// Colour 33 at alpha 100 gives 33 / (100 / 255) = 84.15, stored as 84. The cap matters when a
// colour exceeds its alpha: 101 at alpha 100 would give 258, which does not fit a byte.
std::uint8_t unpremultiplied(std::uint32_t colour, double alpha) {
  return static_cast<std::uint8_t>(std::min(std::floor(colour / alpha + 0.5), 255.0));
}

}  // namespace

std::span<const std::uint8_t> to_straight_rgba(PremultipliedCanvas& canvas) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(canvas.pixels.data());
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
    // The whole word is read before any byte is written, because `pixel` points at the same four
    // bytes.
    const std::uint32_t word = canvas.pixels[i];
    const std::uint32_t alpha = word >> 24;
    const std::uint32_t red = (word >> 16) & 0xFF;
    const std::uint32_t green = (word >> 8) & 0xFF;
    const std::uint32_t blue = word & 0xFF;
    std::uint8_t* pixel = &bytes[i * 4];
    if (alpha == 0) {
      // Handled apart because the general case would divide by zero.
      pixel[0] = pixel[1] = pixel[2] = 0;
    } else if (alpha == 255) {
      pixel[0] = static_cast<std::uint8_t>(red);
      pixel[1] = static_cast<std::uint8_t>(green);
      pixel[2] = static_cast<std::uint8_t>(blue);
    } else {
      const double share = alpha / 255.0;
      pixel[0] = unpremultiplied(red, share);
      pixel[1] = unpremultiplied(green, share);
      pixel[2] = unpremultiplied(blue, share);
    }
    pixel[3] = static_cast<std::uint8_t>(alpha);
  }
  // From here on the canvas no longer holds alpha-first words, so converting it a second time
  // would garble it. The span is valid only while the canvas keeps its storage.
  return {bytes, canvas.pixels.size() * sizeof(std::uint32_t)};
}

std::expected<SvgTree, std::string> SvgTree::load(std::string text) {
  prepare_renderer();
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (handle == nullptr) return std::unexpected(message_of(error));
  auto document = std::make_shared<Document>(handle);
  // Must come before the size is read, since absolute units become pixels through it: 1in is 96
  // pixels.
  rsvg_handle_set_dpi(handle, kDotsPerInch);
  const auto [width, height] = intrinsic_size(handle);
  return SvgTree(std::move(document), std::move(text), width, height);
}

// Negative dimensions become 0 before the cast, which would otherwise wrap them into huge unsigned
// sizes.
std::pair<std::uint32_t, std::uint32_t> SvgTree::size_as_image() const {
  // The image loader sizes its raster with this call; newer calls do not reproduce its fallbacks.
  RsvgDimensionData dimensions{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  rsvg_handle_get_dimensions(document_->handle, &dimensions);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {static_cast<std::uint32_t>(std::max(dimensions.width, 0)),
          static_cast<std::uint32_t>(std::max(dimensions.height, 0))};
}

std::expected<PremultipliedCanvas, std::string> SvgTree::draw(std::uint32_t width, std::uint32_t height) const {
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide)
    return std::unexpected("canvas size out of range");
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  // The pixel vector has no padding between rows, so cairo's row length must be exactly four bytes
  // per pixel.
  if (stride != static_cast<int>(width * 4)) return std::unexpected("canvas size out of range");
  // The vector starts zeroed, which is what makes the canvas transparent.
  PremultipliedCanvas canvas{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
  // The surface borrows the vector's memory, so the vector must not be resized or destroyed until
  // the surface is finished.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(canvas.pixels.data()), CAIRO_FORMAT_ARGB32,
                                          static_cast<int>(width), static_cast<int>(height), stride);
  cairo_t* context = cairo_create(surface);
  cairo_scale(context, static_cast<double>(static_cast<float>(width) / width_),
              static_cast<double>(static_cast<float>(height) / height_));
  // Given in the document's own units, because the context already carries the scale: a document
  // 200 wide on a 400 canvas is drawn at factor 2.
  const RsvgRectangle viewport{0.0, 0.0, width_, height_};
  GError* error = nullptr;
  const bool rendered = rsvg_handle_render_document(document_->handle, context, &viewport, &error);
  std::string failure = rendered ? std::string() : message_of(error);
  // Cairo keeps its first error in the context instead of reporting it per call, so it is checked
  // even when rendering claims success.
  if (failure.empty() && cairo_status(context) != CAIRO_STATUS_SUCCESS)
    failure = cairo_status_to_string(cairo_status(context));
  cairo_destroy(context);
  // Finishing completes pending drawing into the vector and drops cairo's use of it, so the status
  // read next covers that work too.
  cairo_surface_finish(surface);
  if (failure.empty() && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    failure = cairo_status_to_string(cairo_surface_status(surface));
  cairo_surface_destroy(surface);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return canvas;
}

}  // namespace tessel::core
