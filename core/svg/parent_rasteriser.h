// parent_rasteriser.h: an SVG document handed to a renderer child, which parses, prices and draws it
// under the CPU and memory limits of limits.h, and the child's answer turned into pixels. This
// process never hands untrusted text to the renderer: a few hundred bytes of SVG can ask it for hours
// of work or gigabytes of memory, and it cannot be cancelled.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "pixels/image.h"
#include "svg/limits.h"

namespace tessel::core::svg_rasteriser {

// How the renderer is started: by default this very program, which answers in serve_request.
struct Launch {
  std::filesystem::path executable;    // empty: the running executable
  std::vector<std::string> arguments;  // after the program name
  Limits limits = kDefaultLimits;
};

struct Request {
  // The canvas's short side reaches this, within the caps of svg_canvas::size_for.
  std::uint32_t short_side = 0;
  // Whether the served markup (svg_markup::artwork) is wanted too.
  bool markup = false;
  // The limit on the text and everything it embeds, and on the served markup's embedded documents.
  std::uint64_t byte_limit = 0;
};

struct Drawing {
  // 8-bit RGBA with straight alpha.
  Image image;
  // The document's intrinsic size.
  float width = 0;
  float height = 0;
  // The served markup when it was asked for, or why it could not be made.
  std::optional<std::expected<std::string, ZevodonError>> markup;
  // What the user should know about the drawing: text that no installed font can draw.
  std::optional<std::string> warning;
};

enum class Failure { TimeLimit, MemoryLimit, Stalled, RendererFailed };

// "time limit exceeded", "memory limit exceeded", "the renderer stopped responding" or "renderer failed".
std::string_view reason(Failure failure);

// The document (UTF-8 text) parsed, priced and drawn by a child. Errors are InvalidInput: the child's
// own refusals ("Cannot parse SVG: ...", the embedded-resources message, "SVG declares no usable
// dimensions", "SVG could not be rasterised at {W}x{H}: {why}"), and, when the child fails, "Cannot
// parse SVG: {reason}" before it has told the document's size and "SVG could not be rasterised at
// {W}x{H}: {reason}" after. The pixels count only when they arrive whole and the child exits
// normally. A markup the child failed to make is that part's failure alone.
std::expected<Drawing, ZevodonError> render(std::string_view document, const Request& request,
                                            const Launch& launch = {});

}  // namespace tessel::core::svg_rasteriser
