#include "web/preview.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config/output_plan.h"
#include "file_name.h"
#include "tagline.h"
#include "utf8.h"
#include "web/asset_path.h"
#include "web/markup.h"
#include "web/page_template.h"
#include "web/preview_page_html.h"

namespace tessel::core::preview {
namespace {

namespace fs = std::filesystem;

// The page's markup lives in web/preview_page.html (compiled in as kPageTemplate) so that it can be
// opened and edited as a page. Only the fragments repeated per source, card and list entry are
// composed here: each takes escaped values and choices (which masks a card shows) that the page's
// plain slots cannot express.

// The heading breaks the tagline after its dash: the second half goes on a line of its own in
// place of the space.
constexpr std::string_view kTaglineBreak = "\u2014 ";
constexpr std::size_t kTaglineBreakAt = kTagline.find(kTaglineBreak);
static_assert(kTaglineBreakAt != std::string_view::npos, "the preview heading breaks the tagline at its dash");
constexpr std::string_view kTaglineLead = kTagline.substr(0, kTaglineBreakAt + kTaglineBreak.size() - 1);
constexpr std::string_view kTaglineRest = kTagline.substr(kTaglineBreakAt + kTaglineBreak.size());

// Images that are not known to the catalogue still need a box to be drawn in.
constexpr std::uint32_t kMinimumBox = 160;
constexpr std::uint32_t kBoxPadding = 32;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Card {
  std::string_view name;
  const ZevodonSize* entry = nullptr;
  std::optional<PixelSize> size;
};

std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<PixelSize> encoded_size(const GenerationResult& outcome, const fs::path& path) {
  for (const auto& image : outcome.images) {
    if (image.path == path) return PixelSize{image.width, image.height};
  }
  return std::nullopt;
}

std::string_view artwork_label(bool dark) { return dark ? "Dark-background artwork" : "Light/default artwork"; }

bool was_written(const GenerationResult& outcome, std::string_view name) {
  return std::ranges::any_of(outcome.written,
                             [&](const fs::path& path) { return normal_file_name(path.native()) == name; });
}

std::string source_panel(const GenerationResult& outcome, const ZevodonConfig& config,
                         std::span<const Source> sources) {
  std::string panel;
  const float percent = config.padding * 100.0f;
  for (const auto& source : sources) {
    if (!was_written(outcome, source.name)) continue;
    const std::string_view label = artwork_label(source.dark);
    panel += fmt::format(
        "<figure><img src=\"{}\" alt=\"{} source overview\"><figcaption><dl><div><dt>Artwork</dt><dd>{}</dd></div>"
        "<div><dt>Dimensions</dt><dd>{} \u00D7 {}</dd></div><div><dt>Mode</dt><dd>{}</dd></div>"
        "<div><dt>Anchor</dt><dd>{}</dd></div><div><dt>Padding</dt><dd>{:.0f}%</dd></div></dl></figcaption></figure>",
        encode_segment(source.name), label, label, source.width, source.height, variant_name(config.mode),
        variant_name(config.crop_position), std::nearbyint(percent));
  }
  return panel;
}

std::vector<Card> gather_cards(const GenerationResult& outcome, std::span<const ZevodonSize> sizes,
                               std::span<const Source> sources) {
  std::vector<std::string> dark_names;
  dark_names.reserve(sizes.size());
  for (const auto& size : sizes) dark_names.push_back(artwork::filename(size.name, true));

  std::vector<Card> cards;
  for (const auto& path : outcome.written) {
    const auto name = utf8_file_name(path);
    if (!name) continue;
    // The source copies are shown in the side panel only.
    if (std::ranges::any_of(sources, [&](const Source& source) { return source.name == *name; })) continue;
    const std::string_view extension = extension_of(*name);
    if (extension != "png" && extension != "svg" && extension != "ico") continue;

    Card card{.name = *name, .entry = nullptr, .size = std::nullopt};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i].name == *name || dark_names[i] == *name) {
        card.entry = &sizes[i];
        break;
      }
    }
    if (extension != "svg") card.size = encoded_size(outcome, path);
    if (card.size || extension == "svg") cards.push_back(card);
  }
  return cards;
}

// Pwa before Windows, unlike their order in Platform: the app icons belong with Android's.
int group_of(const ZevodonSize* entry) {
  if (entry == nullptr) return 0;
  switch (entry->platform) {
    case Platform::Browser: return 0;
    case Platform::Apple: return 1;
    case Platform::Android: return 2;
    case Platform::Pwa: return 3;
    case Platform::Windows: return 4;
    case Platform::Social: return 5;
  }
  std::unreachable();
}

auto sort_key(const Card& card) {
  const PixelSize size = card.size.value_or(PixelSize{});
  return std::tuple(group_of(card.entry), std::max(size.width, size.height), size.width, size.height, card.name);
}

std::uint32_t box_side(std::uint32_t image_side) {
  const std::uint32_t padded = image_side > std::numeric_limits<std::uint32_t>::max() - kBoxPadding
                                   ? std::numeric_limits<std::uint32_t>::max()
                                   : image_side + kBoxPadding;
  return std::max(padded, kMinimumBox);
}

std::string article(const Card& card) {
  const std::uint32_t width = card.size ? card.size->width : kMinimumBox;
  const std::uint32_t height = card.size ? card.size->height : kMinimumBox;
  const std::string dimension = card.name.ends_with(".ico") ? std::string("Multi-size")
                                : card.size ? fmt::format("{} \u00D7 {}", card.size->width, card.size->height)
                                            : std::string("Vector");
  const std::string description = escape_markup(card.entry != nullptr ? card.entry->description : "Browser zevodon");
  const std::string url = encode_segment(card.name);
  const std::string name = escape_markup(card.name);
  const std::string image = fmt::format(
      "<a href=\"{0}\" aria-label=\"Open {1} at full resolution\"><img src=\"{0}\" alt=\"{1}\" width=\"{2}\" "
      "height=\"{3}\"></a>",
      url, name, width, height);

  std::string text = fmt::format(
      "<article><header class=\"article-header\"><div class=\"dimension\">{0}<span class=\"tick\"></span></div>"
      "<h2><code>{1}</code> <span aria-hidden=\"true\">&bull;</span> {2}</h2></header><div class=\"article-content\">"
      "<div class=\"samples\" style=\"--box-width:{3}px;--box-height:{4}px;--image-width:{5}px;--image-height:{6}px\" "
      "tabindex=\"0\" role=\"region\" aria-label=\"{1} samples\"><figure><div class=\"canvas light\">{7}</div>"
      "<figcaption>Light</figcaption></figure><figure><div class=\"canvas dark\">{7}</div>"
      "<figcaption>Dark</figcaption></figure>",
      dimension, name, description, box_side(width), box_side(height), width, height, image);
  if (card.entry != nullptr && ZevodonSize::is_maskable(card.entry->name)) {
    text += fmt::format(
        "<figure class=\"masks\"><div class=\"circle\">{0}</div><figcaption>Circle mask</figcaption></figure>"
        "<figure class=\"masks\"><div class=\"rounded\">{0}</div><figcaption>Rounded mask</figcaption></figure>"
        "<figure class=\"masks\"><div class=\"safe\">{0}</div><figcaption>Safe circle overlay</figcaption></figure>",
        image);
  } else if (card.name.starts_with("apple-touch-icon")) {
    text += fmt::format(
        "<figure class=\"masks\"><div class=\"rounded\">{}</div><figcaption>Apple rounding simulation</figcaption>"
        "</figure>",
        image);
  }
  text += "</div></div></article>\n";
  return text;
}

// A listed output by its file name alone, shown even when the name is not UTF-8.
std::string listed_name(const fs::path& path) {
  const auto name = normal_file_name(path.native());
  return name ? escape_markup(utf8::lossy(*name)) : std::string();
}

}  // namespace

std::string generate(const GenerationResult& outcome, const ZevodonConfig& config, std::span<const Source> sources) {
  const std::string panel = source_panel(outcome, config, sources);

  const auto sizes = config.get_sizes();
  auto cards = gather_cards(outcome, sizes, sources);
  std::ranges::stable_sort(cards, {}, sort_key);
  std::string articles;
  for (const auto& card : cards) articles += article(card);

  std::string skipped;
  for (const auto& path : outcome.skipped) skipped += fmt::format("<li>{}</li>", listed_name(path));
  std::string failed;
  for (const auto& failure : outcome.failed)
    failed += fmt::format("<li>{}: {}</li>", listed_name(failure.path), escape_markup(failure.message));

  const std::string lead = escape_markup(kTaglineLead);
  const std::string rest = escape_markup(kTaglineRest);
  const page_template::Slot slots[] = {
      {.name = "tagline-lead", .text = lead}, {.name = "tagline-rest", .text = rest},
      {.name = "sources", .text = panel},     {.name = "cards", .text = articles},
      {.name = "skipped", .text = skipped},   {.name = "failed", .text = failed},
  };
  const page_template::Block blocks[] = {
      {.name = "skipped", .shown = !outcome.skipped.empty()},
      {.name = "failed", .shown = !outcome.failed.empty()},
  };
  return page_template::fill(kPageTemplate, slots, blocks);
}

}  // namespace tessel::core::preview
