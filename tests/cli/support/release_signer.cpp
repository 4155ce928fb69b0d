/*
 * Makes signed release metadata with a key pair generated on the spot. A payload from
 * release_payload goes to signed_metadata, which signs it and passes both parts as Base64 to
 * envelope; public_pem gives the matching key to a verifier. libsodium does the keys, signatures
 * and digests, OpenSSL only the PEM text.
 */
#include "support/release_signer.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tessel::cli::testing {

SigningKey::SigningKey() {
  // sodium_init returns 1 when the library is already running, so making a second key is fine; a
  // negative result is the failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string SigningKey::public_pem() const {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key_.data(), public_key_.size()), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) throw std::runtime_error("cannot write PEM");
  char* data = nullptr;
  // The BIO owns this memory and the text has no terminating NUL, so it is copied out by length
  // before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string SigningKey::sign(std::string_view message) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key_.data());
  return signature;
}

std::string base64(std::string_view bytes) {
  // The macro's length includes a NUL: 3 bytes need 4 characters plus 1, so 5 here and 4 after the
  // resize below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return text;
}

std::string from_hex(std::string_view text) {
  std::string bytes;
  // An odd last digit is dropped: "0aff1" gives the two bytes 0a and ff.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex(digest);
}

std::string signed_metadata(const SigningKey& key, std::string_view payload, std::string_view label) {
  // The label is signed but not sent, so a verifier must put the same label before the decoded
  // payload.
  return envelope(base64(payload), base64(key.sign(std::string(label) + std::string(payload))));
}

std::string envelope(std::string_view payload_base64, std::string_view signature_base64) {
  return nlohmann::json{{"payload", payload_base64}, {"signature", signature_base64}}.dump();
}

std::string release_payload(std::string_view version, std::string_view url, std::string_view sha256) {
  // Members are dumped in key order, so "downloads" precedes "version" in the bytes that get
  // signed.
  return nlohmann::json{{"version", version}, {"downloads", {{"macos-arm64", {{"url", url}, {"sha256", sha256}}}}}}
      .dump();
}

std::string official_url(std::string_view base_url, std::string_view version) {
  return fmt::format("{}/release/v{}/macOS/tessel-macOS-AppleSilicon-{}.zip", base_url, version, version);
}

}  // namespace tessel::cli::testing
