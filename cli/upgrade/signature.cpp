/*
 * Reads an Ed25519 public key out of PEM text with OpenSSL and checks detached signatures with
 * libsodium. The two libraries meet in PublicKey, the raw 32-byte form that read_public_key
 * extracts and verify_signature takes. OpenSSL objects are held by unique_ptr, so an early return
 * frees them.
 */
#include "upgrade/signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <memory>
#include <string>

namespace tessel::cli::upgrade {
namespace {

constexpr std::string_view kSignatureError = "signature error";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The oldest queued OpenSSL error as text, or `fallback` when the queue is empty.
Error openssl_error(std::string_view fallback) {
  // Takes the code before clearing the queue, so that later calls don't find leftovers.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(fallback));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text);
}

}  // namespace

std::expected<PublicKey, Error> read_public_key(std::string_view pem) {
  // Drops errors queued by earlier OpenSSL calls; otherwise openssl_error could report one of
  // those.
  ERR_clear_error();
  // The BIO reads the caller's bytes in place, so `pem` must stay alive until the key is parsed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_error("cannot read the public key"));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(openssl_error("no PEM public key found"));
  // A PEM block can hold other key types, such as RSA, so the type is checked before the raw bytes
  // are requested.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return std::unexpected(Error("the public key is not an Ed25519 key"));
  }
  PublicKey raw{};
  // In: the room in `raw`. Out: the bytes written, which must again be 32.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
    return std::unexpected(openssl_error("cannot read the raw Ed25519 public key"));
  }
  return raw;
}

std::expected<void, Error> verify_signature(const PublicKey& key, std::span<const unsigned char> message,
                                            std::span<const unsigned char> signature) {
  static_assert(kSignatureBytes == crypto_sign_BYTES);
  // libsodium takes only a pointer and reads 64 bytes from it, so a shorter span must be turned
  // away first.
  if (signature.size() != kSignatureBytes) return std::unexpected(Error(std::string(kSignatureError)));
  // Returns 1 when the library is already initialised, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(Error("the signature library could not start"));
  // libsodium's verifier is the strict one: it refuses non-canonical S, small-order R and keys,
  // and compares R byte for byte.
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) != 0) {
    return std::unexpected(Error(std::string(kSignatureError)));
  }
  return {};
}

}  // namespace tessel::cli::upgrade
