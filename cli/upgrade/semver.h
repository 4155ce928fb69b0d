// semver.h: Semantic Versioning 2.0.0 versions, their canonical text and their precedence.
#pragma once
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "chained_error.h"

namespace tessel::cli::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::vector<std::string> build;

  // major.minor.patch, then "-" and the pre-release, then "+" and the build metadata.
  std::string text() const;

  // Identical in every part, build metadata included; precedence is a separate question.
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict grammar: no "v" prefix, no surrounding white space, no leading zeros in numbers.
// Numbers above 2^64 - 1 are refused.
std::expected<Version, Error> parse(std::string_view text);

// Orders by major, minor, patch, then pre-release identifiers; build metadata takes no part.
std::strong_ordering precedence(const Version& a, const Version& b);

}  // namespace tessel::cli::semver
