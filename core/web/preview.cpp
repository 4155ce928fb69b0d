#include "web/preview.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "config/output_plan.h"
#include "file_name.h"
#include "web/asset_path.h"
#include "web/markup.h"
#include "utf8.h"

namespace tessel::core::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSourceMarker = "<!-- SOURCE_ARTWORK -->";

// Everything the page needs is inline: the policy forbids scripts, fonts and anything remote.
constexpr std::string_view kHead = R"html(<!doctype html>
<html lang="en-AU">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' data: file:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
    <title>Tessel preview</title>
    <style>
      * { box-sizing: border-box; }
      :root { color-scheme: light; --ink: #18202f; --muted: #536176; --line: #e2e8f0; --accent: #036989; }
      body { margin: 0; background: #fff; color: var(--ink); font: 15px/1.7 system-ui, -apple-system, sans-serif; -webkit-font-smoothing: antialiased; }
      .sidebar { position: fixed; inset: 0 auto 0 0; width: calc(100% - max(2rem, 50% - 38rem) - 40rem); min-width: 32rem; padding: 80px max(4rem, calc(50vw - 38rem)); padding-right: 120px; overflow: auto; display: flex; flex-direction: column; justify-content: flex-start; justify-content: safe center; color: #fff; background: radial-gradient(ellipse at 100% 45%, #12354d 0, #09172c 35%, #030712 75%); }
      .sidebar::after { content: ''; position: absolute; inset: 0 0 0 auto; width: 6px; background: repeating-linear-gradient(to bottom, #ffffff20 0 1px, transparent 1px 8px); }
      .constellation { position: absolute; top: 28px; right: 16px; width: 85%; height: 230px; opacity: .45; pointer-events: none; }
      h1 { position: relative; margin: 0 0 24px; font-size: clamp(32px, 3vw, 46px); line-height: 1.2; font-weight: 300; letter-spacing: -.04em; }
      .sidebar h1 { margin-bottom: 0; }
      h1 span { display: block; color: #7dd3fc; }
      main { margin-left: max(32rem, calc(100% - max(2rem, 50% - 38rem) - 40rem)); padding: 128px 64px; max-width: 704px; }
      .grid { display: grid; grid-template-columns: minmax(0, 1fr); }
      article, .overview { min-width: 0; padding: 0 0 40px; }
      article { position: relative; padding: 0 0 64px; }
      .overview { margin-bottom: 32px; }
      .article-header { position: relative; display: grid; grid-template-columns: 120px minmax(0, 1fr); column-gap: 64px; align-items: baseline; margin: 0 0 20px -184px; }
      .dimension { position: relative; padding-right: 22px; color: #9ca3af; text-align: right; font-size: 11px; line-height: 24px; font-weight: 500; white-space: nowrap; }
      .tick { position: absolute; right: 0; top: 12px; width: 14px; height: 1px; background: #d1d5db; }
      h2 { margin: 0 0 24px; font-size: 20px; font-weight: 600; letter-spacing: -.025em; scroll-margin-top: 24px; }
      .article-header h2 { margin: 0; font-size: 16px; line-height: 24px; }
      .article-header code { font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: .875em; font-weight: 500; }
      h2, li { overflow-wrap: anywhere; }
      a { color: var(--accent); text-underline-offset: 4px; }
      a:hover { text-decoration-thickness: 2px; }
      a:focus-visible { outline: 2px solid #38bdf8; outline-offset: 5px; }
      .sources { position: relative; display: flex; flex-wrap: wrap; gap: 32px; margin-top: 32px; }
      .sources figure { flex: 1 0 100%; padding: 0; text-align: left; }
      .sources figcaption { margin-top: 32px; color: #94a3b8; font-size: 12px; }
      .sources dl { margin: 0; }
      .sources dl > div { display: flex; gap: 8px; margin: 4px 0; }
      .sources dt::after { content: ':'; }
      .sources dd { margin: 0; }
      .sources img { display: block; width: 320px; max-width: 100%; height: auto; aspect-ratio: 1; padding: 24px; object-fit: contain; border: 1px solid #ffffff20; border-radius: 8px; background: repeating-conic-gradient(#0b1220 0% 25%, #172235 0% 50%) 0 / 16px 16px; }
      p, figcaption { font-size: 13px; color: var(--muted); }
      figcaption { margin-top: 12px; font-size: 12px; }
      figure { margin: 0; padding: 12px; text-align: center; flex: 1; min-width: 0; }
      .samples { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 16px; padding: 2px 2px 12px; }
      .samples:focus-visible { outline: 2px solid #38bdf8; outline-offset: 4px; }
      .samples > figure { flex: 0 1 auto; max-width: 100%; padding: 0; }
      .samples > figure > figcaption { margin-top: 8px; font-size: 11px; }
      .canvas { display: flex; align-items: center; justify-content: center; width: var(--box-width); max-width: 100%; min-height: 160px; padding: 16px; }
      .canvas a { display: flex; align-items: center; justify-content: center; max-width: 100%; max-height: 100%; }
      .canvas img { display: block; width: var(--image-width); max-width: 100%; height: auto; max-height: 100%; object-fit: contain; }
      .light { background: repeating-conic-gradient(#fff 0% 25%, #edf1f5 0% 50%) 0 / 16px 16px; color: #18202b; color-scheme: light; }
      .dark { background: repeating-conic-gradient(#0b1220 0% 25%, #172235 0% 50%) 0 / 16px 16px; color: #f7f8fa; color-scheme: dark; }
      .masks { margin-top: 0; }
      .masks img { display: block; width: 100%; height: auto; object-fit: contain; }
      .masks div { width: var(--image-width); max-width: calc(100% - 32px); margin: 16px; position: relative; background: repeating-conic-gradient(#fff 0% 25%, #edf1f5 0% 50%) 0 / 16px 16px; }
      .circle { border-radius: 50%; overflow: hidden; }
      .rounded { border-radius: 23%; overflow: hidden; }
      .safe::after { content: ''; position: absolute; inset: 10%; border: 2px dashed #d52a57; border-radius: 50%; pointer-events: none; }
      @media (max-width: 1279px) {
        .article-header { grid-template-columns: 72px minmax(0, 1fr); column-gap: 16px; margin-left: 0; }
        .dimension { padding: 0; color: #6b7280; text-align: left; }
        .tick { left: -64px; right: auto; }
      }
      @media (max-width: 1023px) {
        .sidebar { position: relative; width: 100%; min-width: 0; padding: 56px 28px 40px; }
        .sidebar > :not(.constellation) { max-width: 560px; }
        main { margin: 0 auto; padding: 64px 24px; max-width: 560px; }
        .outputs { position: relative; }
        .outputs::before { content: ''; position: absolute; top: 0; bottom: 0; left: -18px; width: 6px; background: repeating-linear-gradient(to bottom, #0c4a6e20 0 1px, transparent 1px 8px); }
        .tick { left: -18px; width: 10px; }
        .constellation { width: 260px; }
      }
      @media print {
        .sidebar { position: relative; width: 100%; color: #18202f; background: #fff; }
        .sidebar h1 span { color: #18202f; }
        .constellation { display: none; }
        .article-header { grid-template-columns: 72px minmax(0, 1fr); column-gap: 16px; margin-left: 0; }
        .dimension { color: #18202f; }
        main { margin: 0; padding: 24px; }
        article { break-inside: avoid; }
      }
    </style>
  </head>
  <body>
    <aside class="sidebar" aria-label="Source artwork and preview information">
      <svg class="constellation" viewBox="0 0 360 230" fill="none" aria-hidden="true">
        <path d="M20 170 85 90 158 115 205 35 310 55 280 175 158 115 180 210M85 90 65 25M205 35 280 175" stroke="#7dd3fc" stroke-opacity=".35"/>
        <g fill="#cbd5e1">
          <circle cx="20" cy="170" r="2"/>
          <circle cx="85" cy="90" r="2"/>
          <circle cx="158" cy="115" r="2"/>
          <circle cx="205" cy="35" r="2"/>
          <circle cx="310" cy="55" r="2"/>
          <circle cx="280" cy="175" r="2"/>
          <circle cx="180" cy="210" r="2"/>
          <circle cx="65" cy="25" r="2"/>
        </g>
      </svg>
      <h1>One logo goes in —<span>38 icons come out.</span></h1>
      <!-- SOURCE_ARTWORK -->
    </aside>
    <main>
)html";

constexpr std::string_view kSkippedIntro =
    "<section class=\"overview\"><h2>Skipped outputs</h2><p>The source for each variant cannot supply this target "
    "without enlarging the artwork under the selected mode and padding. Use a larger source or an SVG.</p><ul>";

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

bool is_nonempty_regular_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || status.type() != fs::file_type::regular) return false;
  const auto length = fs::file_size(path, error);
  return !error && length != 0;
}

std::string_view artwork_label(bool dark) { return dark ? "Dark-background artwork" : "Light/default artwork"; }

bool was_written(const GenerationResult& outcome, std::string_view name) {
  return std::ranges::any_of(outcome.written, [&](const fs::path& path) { return normal_file_name(path.native()) == name; });
}

std::string source_panel(const GenerationResult& outcome, const ZevodonConfig& config,
                         std::span<const Source> sources) {
  std::string panel = "<div class=\"sources\" aria-label=\"Source artwork\">";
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
  panel += "</div>";
  return panel;
}

std::vector<Card> gather_cards(const GenerationResult& outcome, std::span<const ZevodonSize> sizes,
                               std::span<const Source> sources, const MeasureImage& measure) {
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
    if (extension == "png" || extension == "ico") {
      if (const auto size = measure(path)) card.size = PixelSize{size->first, size->second};
    }
    if (card.size || (extension == "svg" && is_nonempty_regular_file(path))) cards.push_back(card);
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

std::string generate(const GenerationResult& outcome, const ZevodonConfig& config, std::span<const Source> sources,
                     const MeasureImage& measure) {
  std::string page(kHead);
  page.replace(page.find(kSourceMarker), kSourceMarker.size(), source_panel(outcome, config, sources));

  const auto sizes = config.get_sizes();
  auto cards = gather_cards(outcome, sizes, sources, measure);
  std::ranges::stable_sort(cards, {}, sort_key);

  page += "<section class=\"outputs\" aria-label=\"Generated icons\"><div class=\"grid\">";
  for (const auto& card : cards) page += article(card);
  page += "</div></section>";

  if (!outcome.skipped.empty()) {
    page += kSkippedIntro;
    for (const auto& path : outcome.skipped) page += fmt::format("<li>{}</li>", listed_name(path));
    page += "</ul></section>";
  }
  if (!outcome.failed.empty()) {
    page += "<section class=\"overview\"><h2>Failed outputs</h2><ul>";
    for (const auto& failure : outcome.failed)
      page += fmt::format("<li>{}: {}</li>", listed_name(failure.path), escape_markup(failure.message));
    page += "</ul></section>";
  }
  page += "</main></body></html>\n";
  return page;
}

}  // namespace tessel::core::preview
