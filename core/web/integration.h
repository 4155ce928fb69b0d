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

// A link line for the file when it is available, followed by one for its dark twin under the dark
// colour-scheme media query when that is available.
std::string icon_links(const ZevodonConfig& config, const FileNames& available, std::string_view file_name,
                       std::string_view mime_type, std::optional<std::string_view> sizes);

// The snippet's text, linking only files among `available` (what this run wrote, then the metadata
// documents it kept).
std::string generate_html_integration_for(const ZevodonConfig& config,
                                          std::span<const std::filesystem::path> available);

}  // namespace tessel::core::integration
