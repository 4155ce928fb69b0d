/*
 * Copies the release address, public key and signing label built into the program into a
 * ReleaseService that owns them.
 */
#include "upgrade/release_service.h"

#include "build_info.h"

namespace tessel::cli {

ReleaseService shipped_release_service() {
  return {
      .base_url = std::string(build_info::kReleaseBaseUrl),
      .public_key_pem = std::string(build_info::kReleasePublicKeyPem),
      .signing_label = std::string(build_info::kReleaseSigningLabel),
      .ca_file = std::nullopt,
  };
}

}  // namespace tessel::cli
