// The cryptography behind the update signatures, one code path on every
// platform: strict Base64, BLAKE2b-512 and Ed25519 verification, on libgcrypt
// (the distribution's on Linux, Debian's static MinGW build on Windows).
// libgcrypt starts once per process, on first use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvanti::update::crypto {

// Starts libgcrypt if nothing in the process has, and answers whether it can
// verify: a library at least as new as the one built against, with BLAKE2b-512
// and Ed25519 (a libgcrypt in FIPS mode has no BLAKE2b). The functions below
// start it too; this tells a caller why nothing would verify.
bool ready();

// The bytes of Base64 text in the standard alphabet with its padding, and
// nothing else: no whitespace or line break anywhere, exactly the padding the
// length calls for, and no bits set in the last character beyond the data.
// The empty text is no bytes. The error says what is wrong
// (update_texts.hpp, namespace base64).
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The padded standard Base64 of `bytes`, the form base64_decode reads.
std::string base64_encode(std::string_view bytes);

// BLAKE2b with a 64-byte digest and no key. If libgcrypt is not ready(), all
// zeros: never the hash of a real file, so a signature check fails on it.
std::array<std::uint8_t, 64> blake2b512(std::string_view data);

// Ed25519 as RFC 8032 defines it (pure, no context): whether `signature` is
// `public_key`'s signature of `message`. Refused before libgcrypt sees them:
// a signature whose S is not below the group order, and a public key of small
// order.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key);

}  // namespace corvanti::update::crypto
