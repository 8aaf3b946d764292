// The cryptography under the update signatures (update/crypto.hpp): strict
// Base64, BLAKE2b-512 known answers, and Ed25519 against RFC 8032's vectors
// and against the encodings libgcrypt alone gets wrong. Built for Linux and
// for Windows (corvanti_crypto_tests under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "update/crypto.hpp"
#include "update/update_texts.hpp"

namespace corvanti::update::crypto {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes(std::string_view hex) {
  const std::string raw = unhex(hex);
  EXPECT_EQ(raw.size(), N) << hex;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N && i < raw.size(); ++i) out[i] = static_cast<std::uint8_t>(raw[i]);
  return out;
}

std::string hex_of(const std::array<std::uint8_t, 64>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc), whose 64-byte message is
// the length of a minisign prehash.
struct Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};
constexpr Vector kVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "0"
     "0d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "0"
     "27beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad"
     "9"
     "bef1177331a704"},
};

// First in the file: in the Windows test program this is libgcrypt's first
// use, so the threads race to start it (on Linux each test is a process).
TEST(UpdateEd25519, ThreadsStartTheLibraryAndVerifyAtOnce) {
  const Vector& v = kVectors[3];
  const auto key = bytes<32>(v.public_key);
  const auto good = bytes<64>(v.signature);
  auto bad = good;
  bad[10] ^= 0x04;
  const std::string message = unhex(v.message);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!ed25519_verify(good, message, key) || ed25519_verify(bad, message, key)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(ready());
}

TEST(UpdateEd25519, Rfc8032VectorsVerifyAndNothingElseDoes) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto key = bytes<32>(v.public_key);
    const auto signature = bytes<64>(v.signature);
    const std::string message = unhex(v.message);
    EXPECT_TRUE(ed25519_verify(signature, message, key));

    // One bit flipped: R's first and its sign bit, S's first and its top one.
    for (const int bit : {0, 255, 256, 511}) {
      auto flipped = signature;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(ed25519_verify(flipped, message, key)) << "signature bit " << bit;
    }
    for (const int bit : {0, 130, 255}) {
      auto flipped = key;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(ed25519_verify(signature, message, flipped)) << "key bit " << bit;
    }
    if (!message.empty()) {
      std::string changed = message;
      changed.back() ^= 0x80;
      EXPECT_FALSE(ed25519_verify(signature, changed, key));
      EXPECT_FALSE(ed25519_verify(signature, message.substr(1), key));
    }
    EXPECT_FALSE(ed25519_verify(signature, message + '\0', key));
    // Another vector's key.
    EXPECT_FALSE(ed25519_verify(signature, message, bytes<32>(kVectors[(&v - kVectors + 1) % 4].public_key)));
  }
}

TEST(UpdateEd25519, EncodingsLibgcryptMishandlesAreRefused) {
  const Vector& v = kVectors[0];
  const auto key = bytes<32>(v.public_key);
  const std::string message = unhex(v.message);

  // S + L, the group order added: the same signature written another way,
  // which libgcrypt on its own accepts.
  auto malleated = bytes<64>(v.signature);
  const auto order = bytes<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += malleated[32 + i] + order[i];
    malleated[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(malleated, message, key));

  // Public keys of small order, on some of which libgcrypt aborts the
  // process: the neutral element, the points of order 2 and 4, one of order
  // 8, and the neutral element written as y + p with the sign bit set.
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const char* weak : small_order) {
    EXPECT_FALSE(ed25519_verify(bytes<64>(v.signature), message, bytes<32>(weak))) << weak;
  }
  // With the neutral element as key and as R, and S = 0, the verification
  // equation holds for every message.
  const auto neutral = bytes<32>(small_order[0]);
  std::array<std::uint8_t, 64> forged{};
  std::copy(neutral.begin(), neutral.end(), forged.begin());
  for (const std::string any : {"", "a release", "another release"}) {
    EXPECT_FALSE(ed25519_verify(forged, any, neutral)) << any;
  }
}

TEST(UpdateBlake2b, KnownAnswers) {
  std::string blocks(1000, 'a');  // several 128-byte blocks, and a NUL in them
  blocks[500] = '\0';
  const std::pair<std::string, std::string_view> cases[] = {
      {"",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b75"
       "5d5"
       "6f701afe9be2ce"},
      {"abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925"
       "a"
       "b92386edd4009923"},
      {blocks,
       "10e5a038cf3fefce370624e6e6a56f8ef9b08463f4f409f6b913850443486d403012c8d8e1f3b4658e566f4a2471c80b37e202f9d87e490"
       "a"
       "d7f8f8ffab9a23c3"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(hex_of(blake2b512(input)), digest) << input.size() << " bytes";
}

TEST(UpdateBase64, DecodesAndWritesThePaddedStandardAlphabet) {
  // RFC 4648's examples, the two characters only the standard alphabet has,
  // and a NUL byte.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
      {"AA==", std::string(1, '\0')},
  };
  for (const auto& [text, decoded] : cases) {
    const auto got = base64_decode(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, decoded) << text;
    EXPECT_EQ(base64_encode(decoded), text);
  }
  // Every byte value, and every length's tail.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t n = 0; n <= all.size(); n += (n < 12 ? 1 : 61)) {
    const std::string part = all.substr(all.size() - n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n << " bytes";
  }
}

TEST(UpdateBase64, RefusesAnyOtherForm) {
  namespace m = msg::base64;
  const std::pair<std::string, std::string_view> refused[] = {
      // Padding missing, short or extra; a character cut off.
      {"Zg", m::kLength},
      {"Zg=", m::kLength},
      {"Zg===", m::kLength},
      {"Zm9vY", m::kLength},
      {"Zm9v\n", m::kLength},
      // Whitespace and line breaks anywhere.
      {"Zm9vYg\r\n", m::kCharacter},
      {"Zm9 vYg=", m::kCharacter},
      {"\tZm9vYg=", m::kCharacter},
      {"Zm9\nYmE=", m::kCharacter},
      // Characters of other alphabets, a NUL, a non-ASCII byte.
      {"Zm9-", m::kCharacter},
      {"Zm9_", m::kCharacter},
      {"Zm9v!A==", m::kCharacter},
      {std::string("Zm\0v", 4), m::kCharacter},
      {"Zm9\xc3", m::kCharacter},
      // '=' where data belongs.
      {"====", m::kPadding},
      {"Z===", m::kPadding},
      {"=Zg=", m::kPadding},
      {"Zg=a", m::kPadding},
      {"Zg==Zg==", m::kPadding},
      // Bits beyond the data in the last character: another text for the
      // same bytes.
      {"Zh==", m::kLeftoverBits},
      {"Zm9=", m::kLeftoverBits},
  };
  for (const auto& [text, reason] : refused) {
    const auto got = base64_decode(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), reason) << text;
  }
}

}  // namespace
}  // namespace corvanti::update::crypto
