// manifest.h: the signed release metadata, checked before anything is downloaded for installation.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "chained_error.h"
#include "upgrade/release_service.h"
#include "upgrade/semver.h"

namespace tessel::cli::upgrade {

inline constexpr std::size_t kMaxSignedMetadataBytes = 131'072;

struct Download {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// What the signer vouched for: a stable version and this platform's official archive.
struct Release {
  semver::Version version;
  Download download;
};

// Checks the signature with the service's key and label, then the signed content; pure.
std::expected<Release, Error> verify(std::string_view metadata, const ReleaseService& service);

}  // namespace tessel::cli::upgrade
