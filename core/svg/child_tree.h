// child_tree.h: a cleaned SVG document as the renderer holds it, its intrinsic size, and drawing it.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessel::core {

// Pixels as the renderer draws them: one word per pixel, row by row, alpha in the top byte, then red,
// green and blue, each colour premultiplied by alpha.
struct PremultipliedCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

// The canvas turned, in place, into 8-bit RGBA with straight alpha, red first: opaque pixels are
// copied, fully transparent ones become 0, 0, 0, 0, and each colour of the others becomes
// min(floor(colour / (alpha / 255) + 0.5), 255) in double precision. The bytes are the canvas's own.
std::span<const std::uint8_t> to_straight_rgba(PremultipliedCanvas& canvas);

// Copies share one renderer document, which is not safe to use from two threads at once.
class SvgTree {
 public:
  // Fails with the renderer's message. The renderer gets no base location, so it can resolve nothing
  // but data: URLs and references into the document.
  static std::expected<SvgTree, std::string> load(std::string text);

  // The document text the renderer read.
  const std::string& text() const { return text_; }
  // Width and height in pixels when both are absolute lengths, else the viewBox's size, else 0 × 0.
  float width() const { return width_; }
  float height() const { return height_; }

  // The pixel size at which the renderer rasterises this document when another document shows it
  // through an image element.
  std::pair<std::uint32_t, std::uint32_t> size_as_image() const;

  // The document drawn onto a transparent width × height canvas, its intrinsic size scaled to fill it
  // (x by width / width(), y by height / height(), no translation). The error is the renderer's or
  // the drawing library's message.
  std::expected<PremultipliedCanvas, std::string> draw(std::uint32_t width, std::uint32_t height) const;

 private:
  struct Document;

  SvgTree(std::shared_ptr<Document> document, std::string text, float width, float height)
      : document_(std::move(document)), text_(std::move(text)), width_(width), height_(height) {}

  std::shared_ptr<Document> document_;
  std::string text_;
  float width_;
  float height_;
};

}  // namespace tessel::core
