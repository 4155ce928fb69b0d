/*
 * Turns signed update metadata into a Release, or returns the first reason to refuse it. verify
 * unwraps a JSON envelope, decodes its two Base64 members and checks the signature; only then does
 * it parse the payload as a manifest. Version, platform entry, address and checksum are tested
 * last, and the address must equal one built from the manifest's own version. Nothing is fetched
 * or installed here.
 */
#include "upgrade/manifest.h"

#include <fmt/format.h>
#include <sodium.h>
#include <algorithm>
#include <map>
#include <vector>

#include "upgrade/json_reader.h"
#include "upgrade/signature.h"

namespace tessel::cli::upgrade {
namespace {

// Must match a key under "downloads" exactly. Entries for other platforms are checked for shape
// and then ignored.
constexpr std::string_view kPlatform = "macos-arm64";

struct Envelope {
  std::string payload;    // Base64
  std::string signature;  // Base64
};

// The signed payload.
struct Manifest {
  std::string version;
  std::map<std::string, Download> downloads;
};

std::expected<Envelope, Error> parse_envelope(std::string_view text) {
  // An empty path means the root object, so a repeat there is an error, and neither "payload" nor
  // "signature" can be given twice.
  auto document =
      json_reader::read(text, [](std::span<const std::string> path, std::string_view) { return path.empty(); });
  if (!document) return std::unexpected(document.error());
  if (auto object = json_reader::expect_object(*document); !object) return std::unexpected(object.error());
  // Runs before the wanted members are fetched, so an envelope with "payload" and "extra" is
  // refused for "extra", not for its missing signature.
  for (const auto& [name, value] : document->members) {
    if (name != "payload" && name != "signature") {
      return std::unexpected(Error(fmt::format("unknown member \"{}\", expected \"payload\" and \"signature\"", name)));
    }
  }
  auto payload = json_reader::string_member(*document, "payload");
  if (!payload) return std::unexpected(payload.error());
  auto signature = json_reader::string_member(*document, "signature");
  if (!signature) return std::unexpected(signature.error());
  return Envelope{std::move(*payload), std::move(*signature)};
}

// Repeats refused: the manifest's and each download's own members. Platform keys may repeat
// (the later entry wins), and so may members nobody reads.
bool manifest_repeat_is_error(std::span<const std::string> path, std::string_view key) {
  if (path.empty()) return key == "version" || key == "downloads";
  // Inside a download the path is "downloads" and then the platform, hence size 2. Inside
  // "downloads" itself it has size 1, which falls through to the answer that lets platform keys
  // repeat.
  if (path.size() == 2 && path[0] == "downloads") return key == "url" || key == "sha256";
  return false;
}

// Unlike the envelope, a manifest may hold unknown members, which are passed over.
std::expected<Manifest, Error> parse_manifest(std::string_view text) {
  auto document = json_reader::read(text, manifest_repeat_is_error);
  if (!document) return std::unexpected(document.error());
  if (auto object = json_reader::expect_object(*document); !object) return std::unexpected(object.error());
  Manifest manifest;
  auto version = json_reader::string_member(*document, "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);
  const auto downloads = document->members.find("downloads");
  if (downloads == document->members.end()) return std::unexpected(Error("missing member \"downloads\""));
  if (downloads->second.kind != json_reader::Value::Kind::Object)
    return std::unexpected(Error("member \"downloads\" is not an object"));
  // One malformed entry refuses the whole manifest, even when it belongs to another platform.
  for (const auto& [platform, entry] : downloads->second.members) {
    if (entry.kind != json_reader::Value::Kind::Object) {
      return std::unexpected(Error(fmt::format("download \"{}\" is not an object", platform)));
    }
    auto url = json_reader::string_member(entry, "url");
    if (!url) return std::unexpected(std::move(url.error()).context(fmt::format("download \"{}\"", platform)));
    auto sha256 = json_reader::string_member(entry, "sha256");
    if (!sha256) return std::unexpected(std::move(sha256.error()).context(fmt::format("download \"{}\"", platform)));
    manifest.downloads.emplace(platform, Download{std::move(*url), std::move(*sha256)});
  }
  return manifest;
}

// Standard alphabet, padding required, no stray characters or non-zero trailing bits.
std::expected<std::vector<unsigned char>, Error> decode_base64(std::string_view text, std::string_view member) {
  // Four characters give at most three bytes. The extra 3 covers a partial group that the division
  // drops and keeps the buffer from being empty: 8 characters reserve 9 bytes and need at most 6.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // The first null names no characters to skip, so even a line break is an error. The last one, in
  // place of an end pointer, makes the call fail unless the whole text was consumed.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(Error(fmt::format("\"{}\" is not valid padded standard Base64", member)));
  }
  bytes.resize(length);
  return bytes;
}

// The version appears twice: with a text of 1.4.2 the path ends in
// "/release/v1.4.2/macOS/tessel-macOS-AppleSilicon-1.4.2.zip".
std::string official_url(std::string_view base_url, const semver::Version& version) {
  const std::string v = version.text();
  return fmt::format("{}/release/v{}/macOS/tessel-macOS-AppleSilicon-{}.zip", base_url, v, v);
}

// 32 bytes make 64 digits. Upper-case digits are refused, so a checksum has one accepted spelling.
bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::expected<Release, Error> verify(std::string_view metadata, const ReleaseService& service) {
  // Read first, so an unusable key is reported before the metadata is looked at.
  auto key = read_public_key(service.public_key_pem);
  if (!key) return std::unexpected(key.error());
  // Checked before parsing, which bounds the work spent on input whose signature is not yet
  // verified.
  if (metadata.size() > kMaxSignedMetadataBytes) {
    return std::unexpected(Error("Signed update metadata exceeds the size limit"));
  }
  auto envelope = parse_envelope(metadata);
  if (!envelope) {
    return std::unexpected(
        std::move(envelope.error())
            .context("Signed update metadata is missing or invalid; unsigned updates are not accepted"));
  }
  auto payload = decode_base64(envelope->payload, "payload");
  if (!payload) return std::unexpected(payload.error());
  auto signature = decode_base64(envelope->signature, "signature");
  if (!signature) return std::unexpected(signature.error());

  // The signature covers the label followed directly by the decoded payload, not its Base64 text.
  // A signature over the payload alone does not match unless the label is empty.
  std::vector<unsigned char> signed_bytes(service.signing_label.begin(), service.signing_label.end());
  signed_bytes.insert(signed_bytes.end(), payload->begin(), payload->end());
  if (auto verified = verify_signature(*key, signed_bytes, *signature); !verified) {
    // A signature of the wrong length is malformed rather than untrusted: its error stands alone.
    if (signature->size() != kSignatureBytes) return std::unexpected(verified.error());
    return std::unexpected(std::move(verified.error()).context("Update signature is invalid; nothing was installed"));
  }

  // Parses the very bytes that were just verified. The view borrows from the payload, while the
  // manifest holds its own strings.
  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!manifest) return std::unexpected(manifest.error());
  auto version = semver::parse(manifest->version);
  if (!version) return std::unexpected(version.error());
  // Refuses versions such as 2.0.0-rc.1 and 2.0.0+5.
  if (!version->prerelease.empty() || !version->build.empty()) {
    return std::unexpected(Error("Signed update must name a stable X.Y.Z release"));
  }
  auto download = manifest->downloads.find(std::string(kPlatform));
  if (download == manifest->downloads.end()) {
    return std::unexpected(Error("Signed release has no macOS Apple Silicon download"));
  }
  // An exact comparison: a different host, another version in the path or an added query refuses
  // the update, even though the manifest is signed.
  if (download->second.url != official_url(service.base_url, *version)) {
    return std::unexpected(Error("Signed update download is not the expected official release URL"));
  }
  if (!is_lower_hex_sha256(download->second.sha256)) {
    return std::unexpected(Error("Signed update has an invalid SHA-256 checksum"));
  }
  return Release{std::move(*version), std::move(download->second)};
}

}  // namespace tessel::cli::upgrade
