// update.h: the update check: which stable release is the latest, and how this program compares.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "chained_error.h"
#include "output.h"
#include "upgrade/release_service.h"
#include "upgrade/semver.h"

namespace tessel::cli::update {

inline constexpr std::size_t kMaxResponseBytes = 65'536;

// This program's own version.
std::expected<semver::Version, Error> program_version();

// The latest stable version the service announces at /release/latest.json.
std::expected<semver::Version, Error> fetch_version(const ReleaseService& service);

// The stable version named by an update-check document (the body of /release/latest.json).
std::expected<semver::Version, Error> read_latest_version(std::string_view body);

// The --check-updates branch of the run: asks, answers, closes the report. Returns true, or the
// error that stopped it (then nothing closes the report).
std::expected<bool, Error> check_updates(Output output, const ReleaseService& service);

}  // namespace tessel::cli::update
