// svg_testing.h: documents, embedded payloads and files shared by the SVG tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "input/data_url.h"
#include "input/gzip.h"
#include "svg/child_input.h"

namespace tessel::core::testing {

inline constexpr std::string_view kEmbeddedResources =
    "SVG embedded resources exceed the byte, pixel or nesting limit, or contain invalid compressed data";

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::vector<std::uint8_t> gzipped(std::string_view text) { return gzip::compress(bytes_of(text)); }

// Width and height from a PNG's IHDR; the raster decoders' own probe is wired in by the engine.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_probe(std::span<const std::uint8_t> bytes,
                                                                        std::string_view mime) {
  if (mime != "image/png" || bytes.size() < 24) return std::nullopt;
  const auto word = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  return std::pair{word(16), word(20)};
}

inline const svg_input::RasterProbe kPngProbe = png_probe;

// Only the signature and an IHDR chunk claiming width × height: enough for a header probe, no pixels.
inline std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, methods, CRC left zero
  return bytes;
}

// A width × height document holding `body`.
inline std::string svg(std::string_view body, std::string_view width = "10", std::string_view height = "10") {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="{}" height="{}">{}</svg>)",
      width, height, body);
}

inline std::string image(std::string_view href, std::string_view attribute = "href") {
  return fmt::format(R"(<image {}="{}" width="10" height="10"/>)", attribute, href);
}

// Documents embedded in one another through `levels` SVG data URLs; the innermost holds a red square.
inline std::string nested_documents(int levels, bool compressed = false) {
  std::string document = svg(R"(<rect width="10" height="10" fill="#ff0000"/>)");
  for (int level = 0; level < levels; ++level) {
    const auto payload = compressed ? gzipped(document) : std::vector<std::uint8_t>(document.begin(), document.end());
    document = svg(image(data_url::encode("image/svg+xml", payload)));
  }
  return document;
}

// `count` groups and `count` rules, every rule tried against every group as the renderer reads the
// document: work that grows with their product.
inline std::string cascade(int count) {
  std::string rules, groups;
  for (int i = 0; i < count; ++i) {
    rules += fmt::format("g.c{}{{fill:red}}", i);
    groups += "<g class=\"x\"/>";
  }
  return svg("<style>" + rules + "</style>" + groups);
}

}  // namespace tessel::core::testing
