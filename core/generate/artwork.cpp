/*
 * Checks a pairing candidate on disk without following links.
 */
#include "generate/artwork.h"

namespace tessel::core::artwork {

std::expected<bool, ZevodonError> regular_sibling(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // Tested before the error code, because a missing path may set that code too and would otherwise
  // be reported as a failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return std::unexpected(ZevodonError::io(error));
  if (status.type() == std::filesystem::file_type::regular) return true;
  return std::unexpected(
      ZevodonError::invalid_input("Paired artwork must be a regular file, not a directory or symbolic link"));
}

}  // namespace tessel::core::artwork
