#include "config/public_path.h"

#include "config/url.h"

namespace tessel::core {
namespace {

constexpr std::string_view kPublicPathMessage =
    "Public path must be a root-relative directory or HTTP(S) URL without credentials, a query or fragment";

// Root-relative text is parsed as the path of this origin; the host can never resolve.
constexpr std::string_view kPlaceholderOrigin = "https://public-path.invalid";

// C0 and C1 controls, DEL and the backslash. C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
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

  const bool root_relative = text.starts_with('/') && !text.starts_with("//");
  const auto url = root_relative ? Url::parse(std::string(kPlaceholderOrigin) + std::string(text)) : Url::parse(text);
  if (!url) return refuse();
  // The parser knows no other schemes, and every http(s) URL it returns has a host.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return refuse();

  std::string value = root_relative ? url->pathname() : url->href();
  // A path starting "//" would be read back as a host name.
  if (root_relative && value.starts_with("//")) return refuse();
  while (value.ends_with('/')) value.pop_back();
  return PublicPath(std::move(value));
}

}  // namespace tessel::core
