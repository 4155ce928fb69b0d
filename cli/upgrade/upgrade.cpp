/*
 * Replaces the installed program with a newer signed release. run holds the order that matters:
 * claim the installation, fetch and verify the metadata, compare versions, download the archive,
 * extract the executable, and replace the target last. An error at any earlier step therefore
 * returns before the replacement is attempted. The signed metadata supplies both the archive's
 * address and its checksum, so the archive is tied to the signature through its hash. self_update
 * wraps run with a spinner and the user's report.
 */
#include "upgrade/upgrade.h"

#include <fmt/format.h>
#include <sodium.h>
#include <array>
#include <cstdint>
#include <optional>

#include "build_info.h"
#include "upgrade/install.h"
#include "upgrade/update.h"
#include "upgrade/zip_archive.h"

namespace tessel::cli::upgrade {
namespace {

constexpr std::string_view kExecutableName = "tessel";
constexpr std::string_view kOneExecutable = "Update archive must contain one regular tessel executable";
constexpr std::string_view kTooLarge = "Update executable exceeds the size limit";

// Needs sodium_init first, which extract_executable calls. Two lower-case digits per byte give the
// same 64-character form as the checksum in the release, so plain string comparison works.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string text;
  for (const unsigned char byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

// Reads four bytes as a little-endian number, starting from the highest: CF FA ED FE becomes
// 0xFEEDFACF. The caller must ensure that offset + 4 is within the bytes.
std::uint32_t word_at(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The 64-bit Mach-O header: magic, CPU type arm64, file type executable.
bool is_arm64_executable(std::string_view bytes) {
  constexpr std::size_t kHeaderBytes = 32;
  constexpr std::uint32_t kMagic64 = 0xFEEDFACF, kCpuArm64 = 0x0100000C, kExecutable = 2;
  // The length test comes first because word_at doesn't check bounds; the last word read ends at
  // byte 16 of the 32.
  return bytes.size() >= kHeaderBytes && word_at(bytes, 0) == kMagic64 && word_at(bytes, 4) == kCpuArm64 &&
         word_at(bytes, 12) == kExecutable;
}

}  // namespace

https::Settings download_settings(const ReleaseService& service) {
  return {.time_limit = std::chrono::seconds(60), .max_redirects = 0, .ca_file = service.ca_file};
}

std::expected<std::string, Error> download(https::Client& client, const std::string& url, std::size_t limit) {
  auto response = client.get(url, limit);
  if (!response) {
    // A body failure passes on the client's message alone; other failures also get the advice to
    // check the connection.
    if (response.error().kind == https::Failure::Kind::Body) return std::unexpected(Error(response.error().message));
    return std::unexpected(Error(response.error().message)
                               .context("Could not download the signed update; check the connection and try again"));
  }
  if (response->status != 200) {
    return std::unexpected(Error("Update service did not return HTTP 200; no update was installed"));
  }
  // The limit is also given to the client; testing the result again keeps the promise to callers
  // independent of how the client applies it.
  if (response->body.size() > limit) return std::unexpected(Error("Update download exceeds the size limit"));
  // The body is a member of the response, so without the move it would be copied, up to 64 MiB for
  // an archive.
  return std::move(response->body);
}

std::expected<std::string, Error> extract_executable(std::string_view archive, const Release& release) {
  if (sodium_init() < 0) return std::unexpected(Error("the checksum library could not start"));
  // Hashing precedes parsing, so the ZIP reader sees only bytes that match the signed checksum.
  if (sha256_hex(archive) != release.download.sha256) {
    return std::unexpected(Error("Update archive checksum does not match the signed release; nothing was installed"));
  }
  // Naming the executable lets the archive open even when that name is repeated, so the loop below
  // can refuse it with its own message. Other repeated names fail here.
  auto zip = ZipArchive::open(archive, kExecutableName);
  if (!zip) return std::unexpected(std::move(zip.error()).context("Update is not a valid ZIP archive"));
  if (zip->entry_count() > kMaxArchiveEntries)
    return std::unexpected(Error("Update archive contains too many entries"));

  std::optional<std::string> executable;
  // Every entry is opened, so an unreadable one fails the update even when it is not "tessel",
  // and a second "tessel" later in the archive is still found.
  for (std::size_t index = 0; index < zip->entry_count(); ++index) {
    auto entry = zip->entry(index);
    if (!entry) return std::unexpected(entry.error());
    // The whole name must match, so an entry such as "bin/tessel" is passed over.
    if (entry->name() != kExecutableName) continue;
    if (executable || !entry->regular_file()) return std::unexpected(Error(std::string(kOneExecutable)));
    // Refuses an oversized entry before unpacking it. The declared size is only the archive's
    // claim, so the unpacked bytes are measured as well.
    if (entry->declared_size() > kMaxExecutableBytes) return std::unexpected(Error(std::string(kTooLarge)));
    // Reading stops at the given maximum, so one byte more than the limit is requested. An entry
    // of exactly 134217728 bytes passes; a larger one returns 134217729 and is refused below,
    // where a read capped at the limit would look complete.
    auto bytes = entry->read(kMaxExecutableBytes + 1);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kMaxExecutableBytes) return std::unexpected(Error(std::string(kTooLarge)));
    if (!is_arm64_executable(*bytes)) {
      return std::unexpected(Error("Update executable is not a macOS Apple Silicon executable"));
    }
    executable = std::move(*bytes);
  }
  if (!executable) return std::unexpected(Error("Update archive does not contain tessel"));
  return std::move(*executable);
}

std::expected<UpdateOutcome, Error> run(const ReleaseService& service) {
  // The lock taken here lasts until `target` goes away, at the end of the run.
  auto target = Target::current();
  if (!target) return std::unexpected(target.error());
  auto client = https::Client::create(download_settings(service));
  if (!client) return std::unexpected(client.error());
  auto metadata = download(*client, service.base_url + "/release/latest.signed.json", kMaxSignedMetadataBytes);
  if (!metadata) return std::unexpected(metadata.error());
  auto release = verify(*metadata, service);
  if (!release) return std::unexpected(release.error());
  auto current = update::program_version();
  if (!current) return std::unexpected(current.error());
  // Equal or lower precedence ends the run before the archive is fetched, so a validly signed
  // older release can't downgrade the program: with 2.1.0 installed, 2.0.5 gives NoUpdate.
  // Versions that differ only in build metadata count as equal.
  if (semver::precedence(release->version, *current) <= 0) {
    return UpdateOutcome{UpdateOutcome::Kind::NoUpdate,
                         fmt::format("No newer signed release is available for {} {}. Nothing was installed.",
                                     build_info::kProgramName, current->text())};
  }
  auto archive = download(*client, release->download.url, kMaxArchiveBytes);
  if (!archive) return std::unexpected(archive.error());
  auto executable = extract_executable(*archive, *release);
  if (!executable) return std::unexpected(executable.error());
  // Reached only with bytes that passed the checksum, size and header checks.
  if (auto replaced = target->replace(*executable); !replaced) return std::unexpected(replaced.error());
  return UpdateOutcome{UpdateOutcome::Kind::Updated,
                       fmt::format("Updated {} {} → {}. Run {} --version to confirm.", build_info::kProgramName,
                                   current->text(), release->version.text(), build_info::kProgramName)};
}

std::expected<bool, Error> self_update(Output output, const ReleaseService& service) {
  // The spinner ends with the lambda, and so does run's hold on the installation, before anything
  // is reported.
  auto outcome = [&] {
    const Progress spinner = output.progress("Downloading and verifying update");
    return run(service);
  }();
  if (!outcome) return std::unexpected(outcome.error());
  if (auto written = output.info(outcome->message); !written) return std::unexpected(Error(written.error().message()));
  // NoUpdate is a success as well: it gets its own closing line, and the function still returns
  // true.
  const std::string_view closing =
      outcome->kind == UpdateOutcome::Kind::Updated ? "Update complete" : "No update needed";
  if (auto written = output.finish(closing, false); !written) return std::unexpected(Error(written.error().message()));
  return true;
}

}  // namespace tessel::cli::upgrade
