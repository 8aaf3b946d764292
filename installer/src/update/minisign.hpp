// minisign signatures, checked with libgcrypt (update/crypto.hpp).
//
// The public key is configured as the Base64 text of the whole `.pub` file
// minisign writes (its untrusted comment line and its key line), 152
// characters for the usual comment. A signature file (`.minisig`) has four
// lines: an untrusted comment; Base64 of the algorithm (2 bytes), the key id
// (8) and the signature (64); "trusted comment: " and its text; Base64 of the
// global signature over the signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvanti::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<char, 2> algorithm{};  // "ED" (prehashed) or the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: Base64 of the `.pub` file. The error says what is wrong.
std::expected<PublicKey, std::string> parse_public_key(std::string_view configured);

// The key line of a `.pub` file alone (Base64 of "Ed", key id, key).
std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line);

// The text of a `.minisig` file. The error says what is wrong.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// A key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

// Checks `package` against the signature and the key: the key id matches, the
// form is the prehashed "ED" (BLAKE2b-512 of the package), the signature
// verifies and so does the global signature over the trusted comment. The
// error is the user-facing text (update_texts.hpp, namespace update).
std::expected<void, std::string> verify(std::string_view package, std::string_view signature_text,
                                        const PublicKey& key);

}  // namespace corvanti::update
