#include "update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/format.hpp"
#include "core/text.hpp"
#include "update/crypto.hpp"
#include "update/update_texts.hpp"

namespace corvanti::update {

namespace m = msg::update;

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The lines of a text, each without its line feed (and a carriage return
// before it); a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line) {
  auto bytes = base64(line);
  if (!bytes) return std::unexpected(std::string(m::kKeyLineNotBase64));
  if (bytes->size() != 42) return std::unexpected(std::string(m::kKeyLineSize));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string(m::kNotEd25519));
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view configured) {
  if (!crypto::ready()) return std::unexpected(std::string(m::kNoSignatureLibrary));
  auto file = base64(configured);
  if (!file) return std::unexpected(std::string(m::kSettingNotBase64));
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string(m::kNotPublicKeyFile));
  }
  return parse_public_key_line(lines[1]);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!crypto::ready()) return std::unexpected(std::string(m::kNoSignatureLibrary));
  const auto lines = lines_of(text);
  if (lines.size() != 4) return std::unexpected(std::string(m::kNotFourLines));
  if (!lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(std::string(m::kNoUntrustedComment));
  if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected(std::string(m::kNoTrustedComment));
  auto sig = base64(lines[1]);
  if (!sig || sig->size() != 74) return std::unexpected(std::string(m::kSignatureLineSize));
  auto global = base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string(m::kGlobalSignatureSize));
  Signature s;
  s.algorithm = {static_cast<char>((*sig)[0]), static_cast<char>((*sig)[1])};
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

std::string key_id_text(const KeyId& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) append_hex(out, *it, true);
  return out;
}

std::expected<void, std::string> verify(std::string_view package, std::string_view signature_text,
                                        const PublicKey& key) {
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(fill(m::kBadSignatureFile, {{"error", sig.error()}}));
  if (sig->algorithm == std::array<char, 2>{'E', 'd'}) return std::unexpected(std::string(m::kLegacySignature));
  if (sig->algorithm != std::array<char, 2>{'E', 'D'}) return std::unexpected(std::string(m::kUnknownAlgorithm));
  if (sig->key_id != key.id) {
    return std::unexpected(
        fill(m::kWrongKey, {{"found", key_id_text(sig->key_id)}, {"expected", key_id_text(key.id)}}));
  }
  const auto hash = crypto::blake2b512(package);
  if (!crypto::ed25519_verify(sig->signature, {reinterpret_cast<const char*>(hash.data()), hash.size()}, key.key)) {
    return std::unexpected(std::string(m::kTampered));
  }
  std::string global(sig->signature.begin(), sig->signature.end());
  global += sig->trusted_comment;
  if (!crypto::ed25519_verify(sig->global_signature, global, key.key)) {
    return std::unexpected(std::string(m::kBadTrustedComment));
  }
  return {};
}

}  // namespace corvanti::update
