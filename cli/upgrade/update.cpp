/*
 * Asks the release service for its latest stable version and tells the user how the running
 * program compares; nothing is installed. check_updates leads: fetch_version gets the document,
 * read_latest_version turns its body into a Version, and answer words the result. Errors travel
 * back as values, with advice for the user added on the way, and the first one ends the check.
 */
#include "upgrade/update.h"

#include <fmt/format.h>

#include "build_info.h"
#include "upgrade/https.h"
#include "upgrade/json_reader.h"

namespace tessel::cli::update {
namespace {

constexpr std::string_view kCheckFailed =
    "Update check failed; check your network, proxy and TLS settings, then try again";

// Tighter on time than the self-update's 60 seconds, but up to three redirects are allowed here,
// where the self-update allows none.
https::Settings check_settings(const ReleaseService& service) {
  return {.time_limit = std::chrono::seconds(5), .max_redirects = 3, .ca_file = service.ca_file};
}

// The update-check document: "version" once, other members ignored.
std::expected<std::string, Error> read_document(std::string_view body) {
  // An empty path means the top level, so a "version" nested inside another member is not
  // selected.
  auto document = json_reader::read(
      body, [](std::span<const std::string> path, std::string_view key) { return path.empty() && key == "version"; });
  if (!document) return std::unexpected(document.error());
  if (auto object = json_reader::expect_object(*document); !object) return std::unexpected(object.error());
  return json_reader::string_member(*document, "version");
}

// What the check tells the user about `latest` against `current`.
std::string answer(const semver::Version& current, const semver::Version& latest, std::string_view base_url) {
  // Precedence decides whether there is an update, so a program at 1.3.0-rc.1 is offered 1.3.0,
  // while one at 1.4.0 is not.
  if (semver::precedence(latest, current) > 0) {
    return fmt::format("Update available: {} → {}\nDownload: {}\nNothing has been installed.", current.text(),
                       latest.text(), base_url);
  }
  if (latest == current) {
    return fmt::format("Up to date — {} {} is the latest stable.", build_info::kProgramName, current.text());
  }
  return fmt::format("Up to date: {} {} is newer than the latest stable ({}).", build_info::kProgramName,
                     current.text(), latest.text());
}

}  // namespace

std::expected<semver::Version, Error> program_version() { return semver::parse(build_info::kVersion); }

std::expected<semver::Version, Error> fetch_version(const ReleaseService& service) {
  auto client = https::Client::create(check_settings(service));
  if (!client) return std::unexpected(Error(std::string(kCheckFailed)));
  auto response = client->get(service.base_url + "/release/latest.json", kMaxResponseBytes);
  if (!response) {
    // The client's own description stays out of these two: it would only repeat the advice.
    const https::Failure& failure = response.error();
    // The service answered, so the message gives its status instead of advice about the local
    // network.
    if (failure.kind == https::Failure::Kind::Status) {
      return std::unexpected(Error(fmt::format("Update service returned HTTP {}; try again later", failure.status)));
    }
    // A failure while reading the body keeps the client's message, under a line of advice. The
    // remaining kinds fall through to the general network advice.
    if (failure.kind == https::Failure::Kind::Body) {
      return std::unexpected(Error(failure.message).context("Could not read the update response; try again later"));
    }
    return std::unexpected(Error(std::string(kCheckFailed)));
  }
  if (response->body.size() > kMaxResponseBytes)
    return std::unexpected(Error("Update response exceeds the 64 KiB limit"));
  return read_latest_version(response->body);
}

std::expected<semver::Version, Error> read_latest_version(std::string_view body) {
  auto text = read_document(body);
  if (!text) return std::unexpected(std::move(text.error()).context("Update service returned an invalid manifest"));
  // The text goes through the strict parser, so a "v1.2.0" from the service is an error and is not
  // trimmed into shape.
  auto version = semver::parse(*text);
  if (!version)
    return std::unexpected(std::move(version.error()).context("Update service returned an invalid version"));
  // Runs after parsing because only then is the pre-release separated from the build metadata:
  // "1.2.0-rc.1" is refused, "1.2.0+5" is accepted.
  if (!version->prerelease.empty()) {
    return std::unexpected(Error("Update service returned a prerelease instead of a stable version"));
  }
  return version;
}

std::expected<bool, Error> check_updates(Output output, const ReleaseService& service) {
  // The lambda limits the spinner's life to the request: it is destroyed on return, before the
  // answer or an error is reported.
  auto latest = [&] {
    const Progress spinner = output.progress("Checking for updates");
    return fetch_version(service);
  }();
  if (!latest) return std::unexpected(latest.error());
  auto current = program_version();
  if (!current) return std::unexpected(current.error());
  // A failed write ends the check too, so finish is called only after the answer has been written.
  if (auto written = output.info(answer(*current, *latest, service.base_url)); !written) {
    return std::unexpected(Error(written.error().message()));
  }
  if (auto written = output.finish("Update check complete", false); !written) {
    return std::unexpected(Error(written.error().message()));
  }
  return true;
}

}  // namespace tessel::cli::update
