// The --public-path value: a root-relative path or an http(s) URL, normalised by the URL parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/public_path.h"
#include "config/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static_cast<void>(tessel::core::PublicPath::parse(text));
  // The parser is also reached with a base, for relative references.
  static const auto base = tessel::core::Url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
  if (const auto url = tessel::core::Url::parse(text, &*base)) {
    // A serialised URL parses back to itself.
    const auto again = tessel::core::Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  return 0;
}
