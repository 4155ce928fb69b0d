// signature.h: the release-signing key and strict Ed25519 verification.
#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "chained_error.h"

namespace tessel::cli::upgrade {

using PublicKey = std::array<unsigned char, 32>;
inline constexpr std::size_t kSignatureBytes = 64;

// Reads a PEM SubjectPublicKeyInfo block holding an Ed25519 key; errors are the key parser's own.
std::expected<PublicKey, Error> read_public_key(std::string_view pem);

// Strict verification: S must be canonical, neither R nor the key may have small order, and the
// recomputed R must equal the signature's R byte for byte. Every failure, a signature of the wrong
// length included, is the same generic "signature error".
std::expected<void, Error> verify_signature(const PublicKey& key, std::span<const unsigned char> message,
                                            std::span<const unsigned char> signature);

}  // namespace tessel::cli::upgrade
