// integration.h: the HTML snippet a site owner pastes into a page head to use the bundle.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "file_name.h"

namespace tessel::core::integration {

// An absolute URL for social-card tags, escaped for markup. Without an absolute public path the URL
// is put on the reserved example domain, for the user to replace.
std::string social_url(const ZevodonConfig& config, std::string_view file_name);

// Which link of a default and dark pair comes first. Browsers that ignore `media` on icon links
// take the last link for the tab but the first of the largest size for their large icon, so only
// the largest pair puts the default link first.
enum class PairOrder { DarkFirst, DefaultFirst };

// A link line for the file when it is available and one for its dark twin when that is available.
// Of a pair, each link carries its own colour-scheme media query; a lone link carries none unless
// it is the dark twin.
std::string icon_links(const ZevodonConfig& config, const FileNames& available, std::string_view file_name,
                       std::string_view mime_type, std::optional<std::string_view> sizes, PairOrder order);

// The snippet's text, linking only files among `available` (what this run wrote, then the metadata
// documents it kept).
std::string generate_html_integration_for(const ZevodonConfig& config,
                                          std::span<const std::filesystem::path> available);

}  // namespace tessel::core::integration
