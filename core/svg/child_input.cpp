#include "svg/child_input.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "input/data_url.h"
#include "input/gzip.h"
#include "svg/child_entities.h"
#include "svg/child_references.h"
#include "utf8.h"

namespace tessel::core::svg_input {
namespace {

constexpr std::uint64_t kMaxPixels = 32'000'000;
constexpr std::uint64_t kMaxSide = 32'768;
constexpr std::uint64_t kMaxDepth = 8;
constexpr std::string_view kSvgMime = "image/svg+xml";
// What entity references may add to a document and everything it embeds, together.
constexpr xml_entities::Allowance kEntityAllowance{.bytes = 8 << 20, .references = 1'000'000};

// What one document and everything it embeds have used so far. Once exceeded, it stays exceeded.
struct Budget {
  std::mutex lock;
  std::uint64_t bytes = 0;
  std::uint64_t pixels = 0;
  std::uint64_t depth = 0;
  xml_entities::Allowance entities_used;
  bool exceeded = false;
};

struct Parse {
  std::shared_ptr<Budget> budget;
  std::uint64_t limit;
  const RasterProbe& probe;
};

struct RasterFormat {
  std::string_view mime;
  std::string_view magic;
  std::size_t offset = 0;
};

// Recognised by their leading bytes. WebP also needs "RIFF" at the start, checked below.
constexpr std::array<RasterFormat, 9> kRasterFormats{{
    {"image/png", "\x89PNG\r\n\x1A\n"},
    {"image/jpeg", "\xFF\xD8\xFF"},
    {"image/gif", "GIF87a"},
    {"image/gif", "GIF89a"},
    {"image/webp", "WEBP", 8},
    {"image/tiff", {"II*\0", 4}},
    {"image/tiff", {"MM\0*", 4}},
    {"image/x-icon", {"\0\0\1\0", 4}},
    {"image/bmp", "BM"},
}};

// The formats the renderer draws from a data: URL.
constexpr std::array<std::string_view, 4> kDrawnFormats{"image/png", "image/jpeg", "image/gif", "image/webp"};

std::optional<std::string_view> raster_format(std::span<const std::uint8_t> payload) {
  const std::string_view head(reinterpret_cast<const char*>(payload.data()), std::min<std::size_t>(payload.size(), 16));
  for (const RasterFormat& format : kRasterFormats) {
    if (head.size() < format.offset + format.magic.size() ||
        head.substr(format.offset, format.magic.size()) != format.magic)
      continue;
    if (format.mime == "image/webp" && !head.starts_with("RIFF")) continue;
    return format.mime;
  }
  return std::nullopt;
}

bool drawn_as(std::string_view declared, std::string_view format) {
  if (std::find(kDrawnFormats.begin(), kDrawnFormats.end(), format) == kDrawnFormats.end()) return false;
  return declared == "text/plain" || declared == format || (declared == "image/jpg" && format == "image/jpeg");
}

// Marks the budget broken; the reference is dropped and the whole document will fail.
std::nullopt_t violation(Budget& budget) {
  const std::lock_guard guard(budget.lock);
  budget.exceeded = true;
  return std::nullopt;
}

// Adds an embedded raster of width × height; false when that breaks the pixel budget.
bool take_pixels(Budget& budget, std::uint32_t width, std::uint32_t height) {
  const std::lock_guard guard(budget.lock);
  budget.pixels += std::uint64_t{width} * height;
  if (std::max<std::uint64_t>(width, height) > kMaxSide || budget.pixels > kMaxPixels) budget.exceeded = true;
  return !budget.exceeded;
}

std::optional<std::string> resolve(std::string_view href, const Parse& parse);

std::expected<std::string, std::string> expand_entities(std::string_view text, Budget& budget) {
  xml_entities::Allowance allowance;
  {
    const std::lock_guard guard(budget.lock);
    allowance = {kEntityAllowance.bytes - std::min(budget.entities_used.bytes, kEntityAllowance.bytes),
                 kEntityAllowance.references - std::min(budget.entities_used.references, kEntityAllowance.references)};
  }
  auto expanded = xml_entities::expand(text, allowance);
  const std::lock_guard guard(budget.lock);
  if (!expanded) {
    // An embedded document cannot have what the whole source may no longer spend.
    if (expanded.error() == xml_entities::kBeyondAllowance && budget.depth > 0) budget.exceeded = true;
    return std::unexpected(std::move(expanded.error()));
  }
  budget.entities_used.bytes += expanded->used.bytes;
  budget.entities_used.references += expanded->used.references;
  return std::move(expanded->text);
}

std::expected<SvgTree, std::string> parse_in_budget(std::string_view text, const Parse& parse) {
  const auto expanded = expand_entities(text, *parse.budget);
  if (!expanded) return std::unexpected(expanded.error());
  auto cleaned = svg_references::clean(*expanded, [&](std::string_view href) { return resolve(href, parse); });
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  return SvgTree::load(std::move(*cleaned));
}

std::optional<std::string> embedded_document(std::span<const std::uint8_t> payload, const Parse& parse) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!utf8::is_valid(text)) return violation(*parse.budget);
  {
    const std::lock_guard guard(parse.budget->lock);
    ++parse.budget->depth;
  }
  const auto tree = parse_in_budget(text, parse);
  {
    const std::lock_guard guard(parse.budget->lock);
    --parse.budget->depth;
  }
  if (!tree) return std::nullopt;
  // The renderer rasterises an embedded document before drawing it, so its pixels count like a raster's.
  const auto [width, height] = tree->size_as_image();
  if (!take_pixels(*parse.budget, width, height)) return std::nullopt;
  // Handed on compressed: each level of nesting would otherwise grow the text by a third again.
  const std::string& cleaned = tree->text();
  return data_url::encode(kSvgMime,
                          gzip::compress({reinterpret_cast<const std::uint8_t*>(cleaned.data()), cleaned.size()}));
}

std::optional<std::string> embedded_raster(std::span<const std::uint8_t> payload, std::string_view declared,
                                           const Parse& parse) {
  const auto format = raster_format(payload);
  if (!format) return std::nullopt;
  const auto size = parse.probe(payload, *format);
  if (!size) return std::nullopt;
  if (!take_pixels(*parse.budget, size->first, size->second)) return std::nullopt;
  if (!drawn_as(declared, *format)) return std::nullopt;
  // Written out afresh, so the renderer decodes exactly the bytes that were measured.
  return data_url::encode(*format, payload);
}

// The reference the renderer gets in place of `href`, or nothing to drop it.
std::optional<std::string> resolve(std::string_view href, const Parse& parse) {
  auto url = data_url::decode(href);
  if (!url) return std::nullopt;
  const bool svg = url->mime == kSvgMime || (url->mime == "text/plain" && !raster_format(url->payload));
  bool refused = false;
  std::uint64_t remaining = 0;
  {
    const std::lock_guard guard(parse.budget->lock);
    refused = parse.budget->exceeded || parse.budget->depth >= kMaxDepth;
    remaining = parse.limit > parse.budget->bytes ? parse.limit - parse.budget->bytes : 0;
  }
  if (refused) return violation(*parse.budget);
  std::vector<std::uint8_t> payload = std::move(url->payload);
  if (svg && gzip::has_magic(payload)) {
    auto inflated = gzip::inflate_bounded(payload, remaining);
    if (!inflated) return violation(*parse.budget);
    payload = std::move(*inflated);
  }
  if (payload.size() > remaining) return violation(*parse.budget);
  {
    const std::lock_guard guard(parse.budget->lock);
    parse.budget->bytes += payload.size();
  }
  return svg ? embedded_document(payload, parse) : embedded_raster(payload, url->mime, parse);
}

ZevodonError invalid(std::string message) { return ZevodonError::invalid_input(std::move(message)); }

}  // namespace

std::expected<SvgTree, ZevodonError> parse(std::string_view text, std::uint64_t limit, const RasterProbe& probe) {
  if (text.size() > limit) return std::unexpected(invalid("SVG exceeds the byte limit"));
  auto budget = std::make_shared<Budget>();
  budget->bytes = text.size();
  auto tree = parse_in_budget(text, Parse{budget, limit, probe});
  const std::lock_guard guard(budget->lock);
  if (budget->exceeded)
    return std::unexpected(
        invalid("SVG embedded resources exceed the byte, pixel or nesting limit, or contain invalid compressed data"));
  if (!tree) return std::unexpected(invalid("Cannot parse SVG: " + tree.error()));
  return std::move(*tree);
}

}  // namespace tessel::core::svg_input
