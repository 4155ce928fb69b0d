// release_signer.h: a release signer made at test time, standing in for the maker's signing tool.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace tessel::cli::testing {

inline constexpr std::string_view kTestSigningLabel = "tessel-test-sig-1";  // 17 bytes, like the shipped one

class SigningKey {
 public:
  SigningKey();  // a fresh Ed25519 key pair

  // The public half as a PEM SubjectPublicKeyInfo block.
  std::string public_pem() const;
  // The 64-byte detached signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
};

std::string base64(std::string_view bytes);
std::string hex(std::string_view bytes);
std::string from_hex(std::string_view text);
std::string sha256_hex(std::string_view bytes);

// The signed metadata document for `payload`: the signature covers label + payload.
std::string signed_metadata(const SigningKey& key, std::string_view payload,
                            std::string_view label = kTestSigningLabel);
// An envelope with the given Base64 texts, for documents that are wrong on purpose.
std::string envelope(std::string_view payload_base64, std::string_view signature_base64);

// A payload naming `version` with one "macos-arm64" download.
std::string release_payload(std::string_view version, std::string_view url, std::string_view sha256);
std::string official_url(std::string_view base_url, std::string_view version);

}  // namespace tessel::cli::testing
