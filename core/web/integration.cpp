/*
 * Assembles the HTML head snippet from the configured sizes and the set of available file names.
 * generate_html_integration_for appends the sections in order: icon links, manifest links, theme
 * colours, then social tags. Links to bundle files are written after a lookup in the available
 * set, so a missing file leaves its line out. File URLs come from asset_url and are escaped by
 * href or social_url before they enter an attribute.
 */
#include "web/integration.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/output_plan.h"
#include "web/markup.h"

namespace tessel::core::integration {
namespace {

// The reserved example domain: it never belongs to anyone, so a forgotten placeholder leaks nothing.
constexpr std::string_view kExampleHost = "example.com";
// No trailing slash, because what follows it starts with one.
constexpr std::string_view kExampleOrigin = "https://example.com";

constexpr std::string_view kHeader =
    "<!-- Tessel: copy the sections you need into your existing <head>.\n"
    "     Do not duplicate existing icon, manifest, theme or social tags.\n"
    "     Review placeholder values before publishing. Paths reference only available outputs. -->\n"
    "\n"
    "<!-- Browser icons: default artwork is the fallback; dark variants use a colour-scheme media query. -->\n";

// Social platforms show smaller images only as thumbnails, if at all.
constexpr std::uint32_t kMinSocialWidth = 300;
// Both limits must be met: 300x157 passes and 300x150 does not.
constexpr std::uint32_t kMinSocialHeight = 157;

std::string href(const ZevodonConfig& config, std::string_view file_name) {
  return escape_markup(config.asset_url(file_name));
}

std::string size_text(const ZevodonSize& size) { return fmt::format("{}x{}", size.width, size.height); }

// The result points into `sizes` and lives no longer than it does. It is null when the name is not
// configured or its file is not available.
const ZevodonSize* first_available(std::span<const ZevodonSize> sizes, const FileNames& available,
                                   std::string_view name) {
  for (const auto& size : sizes)
    if (size.name == name && available.contains(size.name)) return &size;
  return nullptr;
}

// Null counts as too small, so callers can pass a lookup's result straight in.
bool large_enough_for_social(const ZevodonSize* size) {
  return size != nullptr && size->width >= kMinSocialWidth && size->height >= kMinSocialHeight;
}

// Whether the snippet links the entry: a PNG written for the default artwork or the dark one.
bool linked(const ZevodonSize& size, const FileNames& available) {
  return size.format == OutputFormat::Png &&
         (available.contains(size.name) || available.contains(artwork::filename(size.name, true)));
}

// The width of the largest browser icon linked, light or dark.
std::uint32_t largest_browser_width(std::span<const ZevodonSize> sizes, const FileNames& available) {
  // Stays 0 when no browser PNG is linked.
  std::uint32_t largest = 0;
  for (const auto& size : sizes)
    if (size.platform == Platform::Browser && linked(size, available)) largest = std::max(largest, size.width);
  return largest;
}

// Picks one picture for Open Graph and one for the Twitter card, each with its own fallback, and
// returns an empty string when neither is found. The size test applies to the card alone.
std::string social_tags(const ZevodonConfig& config, std::span<const ZevodonSize> sizes, const FileNames& available) {
  const ZevodonSize* open_graph = first_available(sizes, available, "og-image.png");
  if (open_graph == nullptr) open_graph = first_available(sizes, available, "social-square.png");
  const ZevodonSize* twitter = first_available(sizes, available, "twitter-large.png");
  // A large card image that is missing or too small gives way to the Open Graph picture if that
  // one is big enough; otherwise the card's tags are left out.
  if (!large_enough_for_social(twitter)) twitter = large_enough_for_social(open_graph) ? open_graph : nullptr;
  if (open_graph == nullptr && twitter == nullptr) return {};

  std::string text = fmt::format(
      "\n<!-- Social sharing: replace {}, the page URL, title, description and image descriptions before "
      "publishing.\n     Image URLs must be absolute. These defaults use light artwork; page-specific social "
      "metadata should replace this sample. -->\n",
      kExampleHost);
  if (open_graph != nullptr)
    text += fmt::format(
        "<meta property=\"og:type\" content=\"website\">\n"
        "<meta property=\"og:url\" content=\"{}/REPLACE_WITH_PAGE_PATH\">\n"
        "<meta property=\"og:title\" content=\"REPLACE_WITH_PAGE_TITLE\">\n"
        "<meta property=\"og:description\" content=\"REPLACE_WITH_PAGE_DESCRIPTION\">\n"
        "<meta property=\"og:image\" content=\"{}\">\n"
        "<meta property=\"og:image:type\" content=\"image/png\">\n"
        "<meta property=\"og:image:width\" content=\"{}\">\n"
        "<meta property=\"og:image:height\" content=\"{}\">\n"
        "<meta property=\"og:image:alt\" content=\"REPLACE_WITH_IMAGE_DESCRIPTION\">\n",
        kExampleOrigin, social_url(config, open_graph->name), open_graph->width, open_graph->height);
  // A picture with equal sides gets the "summary" card, any other shape "summary_large_image".
  if (twitter != nullptr)
    text += fmt::format(
        "\n<meta name=\"twitter:card\" content=\"{}\">\n"
        "<meta name=\"twitter:title\" content=\"REPLACE_WITH_PAGE_TITLE\">\n"
        "<meta name=\"twitter:description\" content=\"REPLACE_WITH_PAGE_DESCRIPTION\">\n"
        "<meta name=\"twitter:image\" content=\"{}\">\n"
        "<meta name=\"twitter:image:alt\" content=\"REPLACE_WITH_IMAGE_DESCRIPTION\">\n",
        twitter->width == twitter->height ? "summary" : "summary_large_image", social_url(config, twitter->name));
  return text;
}

}  // namespace

std::string social_url(const ZevodonConfig& config, std::string_view file_name) {
  std::string url = config.asset_url(file_name);
  if (url.starts_with('/')) url.insert(0, kExampleOrigin);
  return escape_markup(url);
}

std::string icon_links(const ZevodonConfig& config, const FileNames& available, std::string_view file_name,
                       std::string_view mime_type, std::optional<std::string_view> sizes, PairOrder order) {
  // The dark twin is looked up by its derived name, so callers pass the default name only. With
  // neither file available the result is empty.
  const std::string dark_name = artwork::filename(file_name, true);
  const bool has_default = available.contains(file_name);
  const bool has_dark = available.contains(dark_name);
  const auto link = [&](std::string_view media, std::string_view name) {
    // The media text brings its own leading space, since it is pasted right after the optional
    // sizes attribute.
    return fmt::format("<link rel=\"icon\" type=\"{}\"{}{} href=\"{}\">\n", mime_type,
                       sizes ? fmt::format(" sizes=\"{}\"", *sizes) : std::string(), media, href(config, name));
  };
  // Under its own query the default link no longer competes with its dark twin where queries count,
  // so the order of the pair matters only to browsers that ignore them.
  const std::string default_link =
      has_default ? link(has_dark ? " media=\"(prefers-color-scheme: light)\"" : "", file_name) : std::string();
  const std::string dark_link = has_dark ? link(" media=\"(prefers-color-scheme: dark)\"", dark_name) : std::string();
  return order == PairOrder::DefaultFirst ? default_link + dark_link : dark_link + default_link;
}

std::string generate_html_integration_for(const ZevodonConfig& config,
                                          std::span<const std::filesystem::path> available_paths) {
  // Turned into a set of bare names once, as the lookups below compare names and not paths.
  const FileNames available = utf8_file_names(available_paths);
  const auto sizes = config.get_sizes();

  std::string snippet(kHeader);
  // Passing nullopt for the sizes leaves that attribute out of the link.
  snippet += icon_links(config, available, "zevodon.ico", "image/x-icon", std::nullopt, PairOrder::DarkFirst);
  snippet += icon_links(config, available, "zevodon.png", "image/png", std::nullopt, PairOrder::DarkFirst);
  snippet += '\n';
  // Needed before the loop, because the order of each pair depends on the maximum over all of
  // them. With linked widths 16, 32 and 96, the 96 pair puts its default link first and the other
  // two their dark one.
  const std::uint32_t largest = largest_browser_width(sizes, available);
  for (const auto& size : sizes) {
    if (!linked(size, available)) continue;
    // linked() also passes an entry that has just a dark file. icon_links copes with that itself,
    // but the Apple link needs the light file. Entries of other platforms add no line here.
    const bool light = available.contains(size.name);
    if (size.platform == Platform::Browser) {
      snippet += icon_links(config, available, size.name, "image/png", size_text(size),
                            size.width == largest ? PairOrder::DefaultFirst : PairOrder::DarkFirst);
    } else if (size.platform == Platform::Apple && light) {
      // Home-screen icons have no dark variant on the platform.
      snippet += fmt::format("<link rel=\"apple-touch-icon\" sizes=\"{}\" href=\"{}\">\n", size_text(size),
                             href(config, size.name));
    }
  }
  // "any" is the HTML sizes value for an icon that scales.
  snippet += icon_links(config, available, "zevodon.svg", "image/svg+xml", "any", PairOrder::DarkFirst);

  // The setting alone is not enough: a document that is not among the available files gets no
  // line.
  if (config.manifest_files) {
    if (available.contains("site.webmanifest"))
      snippet += fmt::format("\n<!-- Web App Manifest -->\n<link rel=\"manifest\" href=\"{}\">\n",
                             href(config, "site.webmanifest"));
    if (available.contains("browserconfig.xml"))
      snippet += fmt::format("\n<!-- Browser Configuration -->\n<meta name=\"msapplication-config\" content=\"{}\">\n",
                             href(config, "browserconfig.xml"));
  }

  // The same white fallback as tile_colour in manifest_files.cpp; change both together, or the
  // page and browserconfig.xml will name different colours.
  const std::string colour = config.background ? config.background->to_string() : "#ffffff";
  snippet += fmt::format(
      "\n<!-- Theme Colors -->\n<meta name=\"theme-color\" content=\"{0}\">\n"
      "<meta name=\"msapplication-TileColor\" content=\"{0}\">\n",
      colour);
  // Brings its own leading blank line, so an empty result leaves no gap.
  snippet += social_tags(config, sizes, available);
  return snippet;
}

}  // namespace tessel::core::integration
