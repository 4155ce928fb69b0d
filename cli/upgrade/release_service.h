// release_service.h: where releases are published and how they are vouched for.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tessel::cli {

struct ReleaseService {
  // Scheme and host only, no path and no trailing slash; every address is this plus a fixed path.
  std::string base_url;
  // The Ed25519 verification key as a PEM SubjectPublicKeyInfo block.
  std::string public_key_pem;
  // Prefixed to the payload bytes to form what the signature covers.
  std::string signing_label;
  // Certificates that replace the HTTPS client's default trust; the shipped program leaves it unset.
  std::optional<std::filesystem::path> ca_file;
};

// The build-time values the shipped executable uses.
ReleaseService shipped_release_service();

}  // namespace tessel::cli
