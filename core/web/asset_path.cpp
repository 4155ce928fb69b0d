/*
 * Builds the URLs of bundle files: encode_segment percent-encodes a name byte by byte, and
 * asset_url joins it to the public path.
 */
#include "web/asset_path.h"

#include "config/config.h"

namespace tessel::core {
namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string encode_segment(std::string_view text) {
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up give a valid table index: C3 A9 becomes "%C3%A9".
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

std::string ZevodonConfig::asset_url(std::string_view file_name) const {
  // Without a public path the URL is root-relative, such as "/zevodon.ico".
  const std::string prefix = public_path ? public_path->str() : std::string();
  return prefix + "/" + encode_segment(file_name);
}

}  // namespace tessel::core
