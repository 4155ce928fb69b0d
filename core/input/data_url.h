// data_url.h: reading and writing data: URLs.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::core::data_url {

struct Decoded {
  // The MIME type's essence in lower case; "text/plain" when the URL names none or an unreadable one.
  std::string mime;
  std::vector<std::uint8_t> payload;
};

// The MIME type and payload of a data: URL, read as URL parsers read it (surrounding controls and
// spaces ignored, tabs and line breaks removed, the fragment dropped, the body percent-decoded and,
// when marked ";base64", base64-decoded with padding optional and whitespace ignored). Nothing for
// any other URL and for a malformed one.
std::optional<Decoded> decode(std::string_view url);

// "data:{mime};base64,{payload in padded base64}".
std::string encode(std::string_view mime, std::span<const std::uint8_t> payload);

}  // namespace tessel::core::data_url
