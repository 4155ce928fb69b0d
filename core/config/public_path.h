// public_path.h: the normalised URL prefix under which the bundle is served.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessel::core {

// Empty (the site root), a root-relative path such as "/assets/icons", or an absolute http(s)
// URL; never ends in "/".
class PublicPath {
 public:
  // On failure, the single user-facing message for any rejected text.
  static std::expected<PublicPath, std::string> parse(std::string_view text);
  const std::string& str() const { return value_; }

  friend bool operator==(const PublicPath&, const PublicPath&) = default;

 private:
  explicit PublicPath(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

}  // namespace tessel::core
