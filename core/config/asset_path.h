// asset_path.h: the normalised URL prefix under which the bundle is served, and how the web
// documents write file names into URLs and markup.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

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

// Every byte except ASCII letters, digits and - . _ ~ as "%" and two upper-case hexadecimal digits,
// "/" and each byte of a multi-byte character included.
std::string encode_segment(std::string_view text);

// The text with & < > " ' replaced by their character references, so that it is safe inside
// element content and quoted attribute values of HTML and XML.
std::string escape_markup(std::string_view text);

// The path's last component when it is a normal name (not empty, "." or ".."); it points into the
// path's own text.
std::optional<std::string_view> normal_file_name(const std::filesystem::path& path);
// The same, when that name also reads as UTF-8.
std::optional<std::string_view> utf8_file_name(const std::filesystem::path& path);

// File names for exact, case-sensitive lookups.
using FileNames = std::set<std::string, std::less<>>;
// The UTF-8 file names of the paths; other paths are left out.
FileNames utf8_file_names(std::span<const std::filesystem::path> paths);

}  // namespace tessel::core
