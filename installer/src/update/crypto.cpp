#include "update/crypto.hpp"

#include <gcrypt.h>

#include <climits>
#include <memory>
#include <type_traits>

#include "update/update_texts.hpp"

namespace corvanti::update::crypto {

namespace m = msg::base64;

namespace {

bool start() {
  // Another library in the process may have set libgcrypt up already; its
  // settings stand then.
  const bool set_up_elsewhere = gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0;
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  if (!set_up_elsewhere) {
    // Nothing secret passes through here (public keys, signatures, files):
    // no secure memory, and so none of its warnings.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  return gcry_md_test_algo(GCRY_MD_BLAKE2B_512) == 0 && gcry_pk_test_algo(GCRY_PK_EDDSA) == 0;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
constexpr std::uint8_t kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y of every point of small order (the neutral element, y = 1; order 2,
// y = p - 1; order 4, y = 0; and the two y of order 8), and y = 0 and y = 1
// written as y + p, with either sign bit. As a public key, such a point lets
// one signature pass for many messages, and libgcrypt aborts the process on
// some of them.
constexpr std::uint8_t kSmallOrder[][32] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// S < L. libgcrypt itself takes S + L as well, a second signature for the
// same message.
bool below_group_order(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;
}

// `point`: 32 bytes, y little-endian with the sign of x in the top bit.
bool small_order(const std::uint8_t* point) {
  for (const auto& y : kSmallOrder) {
    bool same = (point[31] & 0x7f) == y[31];
    for (int i = 0; i < 31 && same; ++i) same = point[i] == y[i];
    if (same) return true;
  }
  return false;
}

struct SexpRelease {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

template <class... Args>
Sexp build(const char* format, Args... args) {
  gcry_sexp_t s = nullptr;
  if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
  return Sexp(s);
}

// A pointer for libgcrypt even where a view of nothing has none.
const void* bytes_of(std::string_view data) { return data.empty() ? "" : data.data(); }

}  // namespace

bool ready() {
  static const bool started = start();
  return started;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string(m::kLength));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;  // the undecoded ones in the low `held` bits
  int held = 0;
  for (const char c : text.substr(0, text.size() - padding)) {
    const int value = base64_value(c);
    if (value < 0) return std::unexpected(std::string(c == '=' ? m::kPadding : m::kCharacter));
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // With the length a multiple of four, the padding always matches what is
  // left: nothing, 4 bits (two '=') or 2 bits (one '='). Those must be zero.
  if ((bits & ((1u << held) - 1)) != 0) return std::unexpected(std::string(m::kLeftoverBits));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
    }
  }
  return out;
}

std::array<std::uint8_t, 64> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> digest{};
  if (!ready()) return digest;
  gcry_buffer_t buffer{};
  buffer.size = buffer.len = data.size();
  buffer.data = const_cast<void*>(bytes_of(data));
  if (gcry_md_hash_buffers(GCRY_MD_BLAKE2B_512, 0, digest.data(), &buffer, 1) != 0) digest.fill(0);
  return digest;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
  const std::uint8_t* r = signature.data();
  const std::uint8_t* s = signature.data() + 32;
  if (!below_group_order(s) || small_order(public_key.data()) || message.size() > INT_MAX || !ready()) return false;
  const Sexp key =
      build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, static_cast<const void*>(public_key.data()));
  const Sexp sig =
      build("(sig-val (eddsa (r %b) (s %b)))", 32, static_cast<const void*>(r), 32, static_cast<const void*>(s));
  const Sexp data =
      build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()), bytes_of(message));
  return key && sig && data && gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

}  // namespace corvanti::update::crypto
