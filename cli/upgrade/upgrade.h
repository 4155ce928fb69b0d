// upgrade.h: the self-update flow, and its download and archive steps.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "chained_error.h"
#include "output.h"
#include "upgrade/https.h"
#include "upgrade/manifest.h"
#include "upgrade/release_service.h"

namespace tessel::cli::upgrade {

inline constexpr std::size_t kMaxArchiveBytes = 67'108'864;
inline constexpr std::size_t kMaxExecutableBytes = 134'217'728;
inline constexpr std::size_t kMaxArchiveEntries = 32;

// The self-update client: HTTPS only, 60 seconds per request, redirects not followed.
https::Settings download_settings(const ReleaseService& service);

// The whole body of a 200 response, at most `limit` bytes.
std::expected<std::string, Error> download(https::Client& client, const std::string& url, std::size_t limit);

// Checks the archive against the release's checksum, then returns the bytes of its one root
// "tessel" entry once they are known to be a 64-bit arm64 Mach-O executable.
std::expected<std::string, Error> extract_executable(std::string_view archive, const Release& release);

struct UpdateOutcome {
  enum class Kind { Updated, NoUpdate };
  Kind kind;
  std::string message;  // what to tell the user
};

// Replaces the running executable with the latest signed stable release, if it is newer. Checks
// the installation before any network access; prints nothing.
std::expected<UpdateOutcome, Error> run(const ReleaseService& service);

// The --update branch of the run: runs the update under a spinner, reports the outcome and closes
// the report. Returns true, or the error that stopped it (then nothing closes the report).
std::expected<bool, Error> self_update(Output output, const ReleaseService& service);

}  // namespace tessel::cli::upgrade
