/*
 * Turns user text into a checked URL prefix and builds the file URLs and markup text that go with
 * it. PublicPath::parse lets Url do the normalising and keeps the result without its trailing
 * slashes, so asset_url can join prefix and name with a single "/". The file name helpers narrow
 * step by step: last component, then valid UTF-8, then a set of such names.
 */
#include "config/asset_path.h"

#include "config/config.h"
#include "config/url.h"
#include "utf8.h"

namespace tessel::core {
namespace {

constexpr std::string_view kPublicPathMessage =
    "Public path must be a root-relative directory or HTTP(S) URL without credentials, a query or fragment";

// Root-relative text is parsed as the path of this origin; the host can never resolve.
constexpr std::string_view kPlaceholderOrigin = "https://public-path.invalid";

// C0 and C1 controls, DEL and the backslash. C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// In UTF-8, C2 is a lead byte, so the byte after it is enough to tell C2 85, a control, from C2
// A0, which passes.
bool has_control_or_backslash(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<PublicPath, std::string> PublicPath::parse(std::string_view text) {
  const auto refuse = [] { return std::unexpected(std::string(kPublicPathMessage)); };
  if (text.empty() || has_control_or_backslash(text)) return refuse();

  // Text starting "//" names a host, so it isn't appended to the placeholder but goes to the
  // parser as it is.
  const bool root_relative = text.starts_with('/') && !text.starts_with("//");
  const auto url = root_relative ? Url::parse(std::string(kPlaceholderOrigin) + std::string(text)) : Url::parse(text);
  if (!url) return refuse();
  // The parser knows no other schemes, and every http(s) URL it returns has a host.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return refuse();

  // Taking only the path leaves the placeholder host out of the result.
  std::string value = root_relative ? url->pathname() : url->href();
  // A path starting "//" would be read back as a host name.
  if (root_relative && value.starts_with("//")) return refuse();
  while (value.ends_with('/')) value.pop_back();
  // By now "/icons/" has become "/icons", and "/" the empty string that stands for the site root.
  return PublicPath(std::move(value));
}

std::string encode_segment(std::string_view text) {
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // The shift and the table index below need an unsigned value, as a plain char may be negative
    // for bytes from 80 up. "é", C3 A9, gives "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

// Works in one pass over the input, so the "&" of a reference it has just written isn't escaped
// again.
std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string_view> normal_file_name(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> utf8_file_name(const std::filesystem::path& path) {
  const auto name = normal_file_name(path);
  if (!name || !utf8::is_valid(*name)) return std::nullopt;
  return name;
}

FileNames utf8_file_names(std::span<const std::filesystem::path> paths) {
  // The set holds copies of the names, so it doesn't depend on the paths afterwards.
  FileNames names;
  for (const auto& path : paths)
    if (const auto name = utf8_file_name(path)) names.emplace(*name);
  return names;
}

std::string ZevodonConfig::asset_url(std::string_view file_name) const {
  // With no public path the URL starts at the site root, as in "/a.png".
  const std::string prefix = public_path ? public_path->str() : std::string();
  return prefix + "/" + encode_segment(file_name);
}

}  // namespace tessel::core
