// The memory and CPU time a run takes for hostile sources: files that claim more than they hold,
// small files that unpack into far more, and documents that ask the renderer for hours of work or
// gigabytes of memory. Each ends with its message or its bundle, its largest process within a fixed
// allowance over an ordinary small run and under a gigabyte, and all its processes together within
// half a minute of CPU time.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <turbojpeg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "background_run.h"
#include "png_files.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test_support::ScratchFolder;

constexpr long kMiB = 1024;  // in KiB, the unit of the peak resident size

enum class Compression { Zlib, Gzip };

Bytes compress(const Bytes& data, Compression kind) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  const bool gzip = kind == Compression::Gzip;
  Bytes out(gzip ? libdeflate_gzip_compress_bound(compressor.get(), data.size())
                 : libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  out.resize(gzip ? libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size())
                  : libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// A PNG whose header gives the size and format, and whose image data is `rows` zero-filled rows of
// `row_bytes` (the filter byte included), whatever the header says.
Bytes zero_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
               std::size_t rows, std::size_t row_bytes) {
  Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32(header, width);
  put_u32(header, height);
  header.insert(header.end(), {depth, colour_type, 0, 0, 0});
  put_chunk(file, "IHDR", header);
  put_chunk(file, "IDAT", compress(Bytes(rows * row_bytes, 0), Compression::Zlib));
  put_chunk(file, "IEND", {});
  return file;
}

Bytes text(const std::string& value) { return {value.begin(), value.end()}; }

std::string base64(const Bytes& data) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{data[i]} << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
    for (std::size_t digit = 0; digit < 4; ++digit)
      out += i + digit <= data.size() ? kDigits[group >> (18 - 6 * digit) & 63] : '=';
  }
  return out;
}

// An SVG document padded with spaces to `padding` bytes, which the parser has to hold.
Bytes padded_svg(std::size_t padding) {
  Bytes svg = text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)");
  svg.resize(svg.size() + padding, ' ');
  const Bytes end = text("</svg>");
  svg.insert(svg.end(), end.begin(), end.end());
  return svg;
}

Bytes svg_with_image(const std::string& mime_type, const Bytes& payload) {
  return text(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
              R"(width="64" height="64"><image width="64" height="64" xlink:href="data:)" +
              mime_type + ";base64," + base64(payload) + R"("/></svg>)");
}

// A filter over the whole document whose primitives are given in `primitives`, applied by the
// rectangle's attribute or by a style sheet.
Bytes filtered_svg(std::uint32_t width, std::uint32_t height, const std::string& primitives, bool styled = false) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  if (styled)
    return text(R"d(<svg xmlns="http://www.w3.org/2000/svg" width=")d" + w + R"d(" height=")d" + h +
                R"d("><style>rect { filter: url(#f) }</style><filter id="f">)d" + primitives +
                R"d(</filter><rect width=")d" + w + R"d(" height=")d" + h + R"d("/></svg>)d");
  return text(R"d(<svg xmlns="http://www.w3.org/2000/svg" width=")d" + w + R"d(" height=")d" + h +
              R"d("><filter id="f">)d" + primitives + R"d(</filter><rect width=")d" + w + R"d(" height=")d" + h +
              R"d(" filter="url(#f)"/></svg>)d");
}

// A hundred named results: the renderer keeps every one, a canvas-sized surface each.
Bytes named_results_svg(bool styled = false) {
  std::string primitives;
  for (int i = 0; i < 100; ++i) primitives += R"d(<feOffset dx="1" result="r)d" + std::to_string(i) + R"d("/>)d";
  return filtered_svg(8192, 1200, primitives, styled);
}

// Ten uses of ten uses of ten uses of a blurred group: a thousand blurs of the whole canvas.
Bytes blurred_fan_out_svg() {
  std::string svg = R"d(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )d"
                    R"d(width="1200" height="1200"><filter id="b"><feGaussianBlur stdDeviation="5"/></filter>)d"
                    R"d(<defs><g id="l0" filter="url(#b)"><rect width="1200" height="1200" fill="red"/></g>)d";
  for (int level = 1; level <= 3; ++level) {
    svg += "<g id=\"l" + std::to_string(level) + "\">";
    for (int use = 0; use < 10; ++use) svg += R"d(<use xlink:href="#l)d" + std::to_string(level - 1) + R"d("/>)d";
    svg += "</g>";
  }
  return text(svg + R"d(</defs><use xlink:href="#l3"/></svg>)d");
}

// An embedded document with no size of its own, which the renderer sizes by walking its drawing: a
// million user units of path dashed every 0.02.
Bytes embedded_dashes_svg() {
  return svg_with_image("image/svg+xml",
                        text(R"d(<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0L1000000 0" stroke="#000" )d"
                             R"d(stroke-dasharray="0.02"/></svg>)d"));
}

// A turbulence of a hundred thousand octaves two documents down, where no pricing of the outer
// document reaches, in a document with no size of its own, which the renderer sizes by drawing it.
Bytes nested_turbulence_svg() {
  const Bytes inner = text(R"d(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50"><filter id="t">)d"
                           R"d(<feTurbulence baseFrequency="0.01" numOctaves="100000"/></filter>)d"
                           R"d(<rect width="50" height="50" filter="url(#t)"/></svg>)d");
  const std::string middle = R"d(<svg xmlns="http://www.w3.org/2000/svg">)d"
                             R"d(<image width="50" height="50" href="data:image/svg+xml;base64,)d" +
                             base64(inner) + R"d("/></svg>)d";
  return svg_with_image("image/svg+xml", text(middle));
}

// `count` groups and `count` rules, every rule tried against every group as the document is read.
Bytes cascade_svg(int count) {
  std::string rules, groups;
  for (int i = 0; i < count; ++i) {
    rules += "g.c" + std::to_string(i) + "{fill:red}";
    groups += R"d(<g class="x"/>)d";
  }
  return text(R"d(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><style>)d" + rules + "</style>" +
              groups + "</svg>");
}

// `count` copies of `element`, as large as the document may get with `count` chosen to fit.
Bytes repeated_svg(const std::string& element, std::size_t count, const std::string& head = "") {
  std::string svg = R"d(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200">)d" + head;
  svg.reserve(svg.size() + element.size() * count + 6);
  for (std::size_t i = 0; i < count; ++i) svg += element;
  return text(svg + "</svg>");
}

// Ten levels of ten references to the level below: 3 × 10^9 bytes of text if it were expanded.
Bytes entity_bomb_svg() {
  std::string dtd = "<!DOCTYPE svg [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int copy = 0; copy < 10; ++copy) dtd += "&l" + std::to_string(level - 1) + ";";
    dtd += "\">";
  }
  return text(dtd +
              R"d(]><svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200"><text>&l9;</text></svg>)d");
}

// Small rectangles, `count` of them, side by side.
Bytes rectangles_svg(int count, const std::string& head = "") {
  std::string svg = R"d(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200">)d" + head;
  for (int i = 0; i < count; ++i)
    svg += R"d(<rect x=")d" + std::to_string(i % 600 * 2) + R"d(" y=")d" + std::to_string(i / 600 % 600 * 2) +
           R"d(" width="2" height="2"/>)d";
  return text(svg + "</svg>");
}

// A pattern, a group and a marker that refer to themselves: the cycles draw nothing and the rest
// draws.
Bytes reference_cycles_svg() {
  return text(
      R"d(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><pattern id="p" width="8" height="8" )d"
      R"d(patternUnits="userSpaceOnUse"><rect width="8" height="8" fill="url(#p)"/></pattern><g id="g">)d"
      R"d(<use href="#g"/></g><marker id="m"><path d="M0 0L4 4" marker-end="url(#m)"/></marker>)d"
      R"d(<rect width="64" height="64" fill="#0a0"/><rect width="32" height="32" fill="url(#p)"/>)d"
      R"d(<path d="M0 0L64 64" stroke="#000" marker-end="url(#m)"/></svg>)d");
}

// A style sheet whose paint is a pattern in an embedded document holding an 8,000-pixel-square PNG
// bomb, with comments around it that once hid the URL from the budget: read as CSS reads it, the URL
// is found and dropped, and the rectangle is left unpainted.
Bytes pattern_hidden_by_comments_svg() {
  const Bytes bomb = zero_png(8'000, 8'000, 8, 6, 8'000, 1 + 4 * 8'000);
  const std::string inner = R"d(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )d"
                            R"d(width="64" height="64"><pattern id="p" patternUnits="userSpaceOnUse" width="64" )d"
                            R"d(height="64"><image width="64" height="64" xlink:href="data:image/png;base64,)d" +
                            base64(bomb) + R"d("/></pattern></svg>)d";
  return text(R"d(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><style>/* url('#x */ rect { )d"
              R"d(fill: url(data:image/svg+xml;base64,)d" +
              base64(text(inner)) + R"d(#p) } /* ' ) */</style><rect width="64" height="64"/></svg>)d");
}

// A 16 × 16 GIF whose first frame claims 60,000 × 60,000 pixels: drawing it would mean decoding
// rows of 60,000 pixels for 16 visible ones.
Bytes oversized_gif_frame() {
  Bytes gif = text("GIF89a");
  const auto put_le16 = [&](std::uint16_t value) {
    gif.push_back(static_cast<std::uint8_t>(value));
    gif.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  put_le16(16);
  put_le16(16);
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a two-colour global table
  gif.push_back(0x2C);
  for (const std::uint16_t value : {0, 0, 60'000, 60'000}) put_le16(value);
  gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});  // a little image data, the trailer
  return gif;
}

// A flat, progressive, unsubsampled JPEG of width × height: a few kilobytes whose decoding first
// holds every coefficient of the image, 384 bytes per 8 × 8 block of pixels.
Bytes progressive_jpeg(std::uint32_t width, std::uint32_t height) {
  const Bytes rgb(std::size_t{width} * height * 3, 0x80);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                                 &out, &size, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
  Bytes bytes(out, out + (status == 0 ? size : 0));
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

constexpr std::size_t kSvgByteLimit = 52'428'800;
// Past the byte limit by 6 MiB: the reader has to stop on its own.
constexpr std::size_t kOversizedText = kSvgByteLimit + 6 * 1'048'576;

struct HostileSource {
  const char* name;
  const char* file_name;
  std::function<Bytes()> make;
  int exit_status;
  const char* message;
  long allowance_kib;  // over the peak of an ordinary small run
};

// Whatever the source, no process of a run grows past this, and all of them together use no more
// CPU time than kCpuSeconds.
constexpr long kLargestProcess = 1024 * 1024;
constexpr double kCpuSeconds = 30;

void PrintTo(const HostileSource& source, std::ostream* out) { *out << source.name; }

// Refused before any pixels are decoded: only a little more than a small run.
constexpr long kRefusedEarly = 16 * kMiB;
// The 50 MiB of text an SVG may hold, with room for the buffer growing towards it by doubling.
constexpr long kTextAtTheLimit = 80 * kMiB;
// An ordinary SVG run: the document drawn once at the catalogue's size, its straight copy and the
// outputs resampled from it.
constexpr long kSvgDrawn = 32 * kMiB;
// A renderer child stopped at its memory limit: the whole run stays under a gigabyte.
constexpr long kRendererAtItsLimit = 960 * kMiB;

const HostileSource kHostileSources[] = {
    {"PngHeaderOverThePixelLimit", "claims.png", [] { return zero_png(30'000, 30'000, 8, 6, 1, 1 + 4 * 30'000); }, 2,
     "Raster input exceeds 32 million pixels or 32768 pixels per side", kRefusedEarly},
    {"PngBombOverThePixelLimit", "bomb.png", [] { return zero_png(6'000, 6'000, 8, 0, 6'000, 1 + 6'000); }, 2,
     "Raster input exceeds 32 million pixels or 32768 pixels per side", kRefusedEarly},
    {"PngHeaderOverstatesItsData", "short.png", [] { return zero_png(5'656, 5'656, 16, 6, 1, 1 + 8 * 5'656); }, 2,
     "Cannot load image from", kRefusedEarly},
    {"GifFrameFarLargerThanItsScreen", "frame.gif", oversized_gif_frame, 2,
     "first frame (60000x60000) is far larger than its 16x16 screen", kRefusedEarly},
    {"ProgressiveJpegOverTheDecoderMemory", "progressive.jpg", [] { return progressive_jpeg(5'656, 5'656); }, 2,
     "needs more than the decoder's 268435456-byte memory limit", kRefusedEarly},
    {"SvgzBomb", "bomb.svgz", [] { return compress(padded_svg(kOversizedText), Compression::Gzip); }, 2,
     "exceeds the 50 MiB byte limit before or after decompression", kTextAtTheLimit},
    {"SvgWithAGzipBombInADataUrl", "nested.svg",
     [] { return svg_with_image("image/svg+xml", compress(padded_svg(kOversizedText), Compression::Gzip)); }, 2,
     "SVG embedded resources exceed the byte, pixel or nesting limit", kTextAtTheLimit},
    {"SvgEntityExpansionBomb", "entities.svg", entity_bomb_svg, 2,
     "Cannot parse SVG: XML entities expand beyond the limit", kRefusedEarly},
    {"SvgWithAnOversizedPngInADataUrl", "embedded.svg",
     [] { return svg_with_image("image/png", zero_png(30'000, 30'000, 8, 6, 1, 1 + 4 * 30'000)); }, 2,
     "SVG embedded resources exceed the byte, pixel or nesting limit", kRefusedEarly},
    // The renderer's own amplifiers, priced from the markup and refused before any drawing, set by
    // attributes or by style sheets alike...
    {"SvgTurbulenceOctaves", "turbulence.svg",
     [] { return filtered_svg(1200, 1200, R"d(<feTurbulence baseFrequency="0.01" numOctaves="1000000"/>)d"); }, 2,
     "SVG could not be rasterised at 1200x1200: the drawing is too complex", kRefusedEarly},
    {"SvgNamedFilterResults", "results.svg", [] { return named_results_svg(); }, 2,
     "SVG could not be rasterised at 8192x1200: the drawing needs too much memory", kRefusedEarly},
    {"SvgNamedFilterResultsFromAStyleSheet", "styled.svg", [] { return named_results_svg(true); }, 2,
     "SVG could not be rasterised at 8192x1200: the drawing needs too much memory", kRefusedEarly},
    {"SvgBlurredUseFanOut", "fan-out.svg", blurred_fan_out_svg, 2,
     "SVG could not be rasterised at 1200x1200: the drawing is too complex", kRefusedEarly},
    {"SvgBlurFromAStyleSheetOnThreeThousandRectangles", "blurred.svg",
     [] {
       return rectangles_svg(3'000, R"d(<style>rect{filter:url(#b)}</style><filter id="b">)d"
                                    R"d(<feGaussianBlur stdDeviation="4"/></filter>)d");
     },
     2, "SVG could not be rasterised at 1200x1200: the drawing is too complex", kRefusedEarly},
    // ...drawn as the renderer draws them...
    {"SvgPatternImageHiddenByCssComments", "hidden.svg", pattern_hidden_by_comments_svg, 0, "", kSvgDrawn},
    {"SvgReferenceCycles", "cycles.svg", reference_cycles_svg, 0, "", kSvgDrawn},
    {"SvgQuarterOfAMillionRectangles", "rectangles.svg", [] { return rectangles_svg(260'000); }, 0, "",
     kRendererAtItsLimit},
    {"SvgEmbeddedDocumentSizedByItsDashes", "dashes.svg", embedded_dashes_svg, 0, "", kRendererAtItsLimit},
    // ...or stopped by the child's limits wherever the work lies: reading the document, sizing what it
    // embeds, drawing.
    {"SvgCascadeOfFortyThousandRules", "cascade.svg", [] { return cascade_svg(40'000); }, 2,
     "Cannot parse SVG: time limit exceeded", kRendererAtItsLimit},
    {"SvgNearlyAMillionEmptyGroups", "groups.svg", [] { return repeated_svg("<g/>", 990'000); }, 2,
     "Cannot parse SVG: memory limit exceeded", kRendererAtItsLimit},
    {"SvgStyledGroupsUnderTheSourceLimit", "styled-groups.svg",
     [] {
       const std::string group = R"d(<g style="fill:red;stroke:blue;opacity:0.5"/>)d";
       return repeated_svg(group, (kSvgByteLimit - 200) / group.size());
     },
     2, "Cannot parse SVG: memory limit exceeded", kRendererAtItsLimit},
    {"SvgTurbulenceTwoDocumentsDown", "nested-turbulence.svg", nested_turbulence_svg, 2, "time limit exceeded",
     kRendererAtItsLimit},
    // Inside the limits a bomb is a large image like any other: 64 MiB of RGBA pixels from 64 KiB,
    // allowed its decoded size and a quarter more.
    {"PngBombInsideTheLimits", "inside.png", [] { return zero_png(4'096, 4'096, 8, 6, 4'096, 1 + 4 * 4'096); }, 0, "",
     80 * kMiB + kRefusedEarly},
};

class HostileSourceMemory : public ::testing::TestWithParam<HostileSource> {
 protected:
  static void SetUpTestSuite() {
    const ScratchFolder scratch;
    write_pattern_png(scratch.path() / "small.png", 64, 64);
    BackgroundRun run(scratch.path(), "small",
                      {(scratch.path() / "small.png").string(), "-o", (scratch.path() / "out").string()});
    const Finished finished = run.wait();
    ASSERT_EQ(finished.exit_status, 0) << run.report();
    small_run_peak_kib_ = finished.peak_resident_kib;
  }
  static inline long small_run_peak_kib_ = 0;
};

// AddressSanitizer's shadow memory and quarantine change the resident size, so a sanitized build
// has no memory test to run rather than one that skips.
#ifndef TESSEL_SANITIZED
TEST_P(HostileSourceMemory, StaysWithinItsAllowance) {
  const HostileSource& source = GetParam();
  const ScratchFolder scratch;
  const fs::path path = scratch.path() / source.file_name;
  test_support::write_bytes(path, source.make());
  BackgroundRun run(scratch.path(), "hostile", {path.string(), "-o", (scratch.path() / "out").string()});
  const Finished finished = run.wait();
  const std::string report = run.report();
  EXPECT_EQ(finished.exit_status, source.exit_status) << report;
  EXPECT_NE(report.find(source.message), std::string::npos) << report;
  EXPECT_LE(finished.peak_resident_kib, small_run_peak_kib_ + source.allowance_kib)
      << "a small run peaks at " << small_run_peak_kib_ << " KiB";
  EXPECT_LE(finished.peak_resident_kib, kLargestProcess);
  EXPECT_LE(finished.cpu_seconds, kCpuSeconds);
}

INSTANTIATE_TEST_SUITE_P(Memory, HostileSourceMemory, ::testing::ValuesIn(kHostileSources),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace tessel::e2e
