// The update's signature file and the configured public key, on any bytes:
// the parsers never crash and say what is wrong in text that can be shown; a
// signature that parses keeps its fields when written out again; and only
// the one signature made for the test package (a seed) verifies against the
// test key.
#include <sodium.h>

#include <vector>

#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "update/minisign.hpp"

using namespace corvanti;

namespace {

// The key that signed corpus/signature/signed.minisig over kPackage (its
// secret half was thrown away), as the configured setting holds it.
constexpr std::string_view kPackage = "corvanti installer package";
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkI0MTM2OUFBNzA1NzBDNQpSV1RGY0FXbm1qWkJ1MHdnUDArT2tWWGky"
    "OU1TMXFtQ25yTkU5S3haM0htYXd1RkNUd3o0SkszSAo=";

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string written(const update::Signature& s) {
  std::vector<std::uint8_t> line(s.algorithm.begin(), s.algorithm.end());
  line.insert(line.end(), s.key_id.begin(), s.key_id.end());
  line.insert(line.end(), s.signature.begin(), s.signature.end());
  return "untrusted comment: again\n" + base64(line) + "\ntrusted comment: " + s.trusted_comment + "\n" +
         base64({s.global_signature.begin(), s.global_signature.end()}) + "\n";
}

void require_text(const std::string& error) { fuzz::require(is_valid_utf8(error), "an error text is UTF-8", error); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  static const update::PublicKey key = update::parse_public_key(kKey).value();

  if (auto parsed = update::parse_public_key(input); !parsed) require_text(parsed.error());
  if (auto parsed = update::parse_public_key_line(input); !parsed) require_text(parsed.error());

  auto signature = update::parse_signature(input);
  if (!signature) {
    require_text(signature.error());
  } else if (!signature->trusted_comment.ends_with('\r')) {  // a line's own CR would be taken for its end
    auto again = update::parse_signature(written(*signature));
    fuzz::require(again && again->algorithm == signature->algorithm && again->key_id == signature->key_id &&
                      again->signature == signature->signature &&
                      again->trusted_comment == signature->trusted_comment &&
                      again->global_signature == signature->global_signature,
                  "a parsed signature keeps its fields when written out again");
  }

  auto verified = update::verify(kPackage, input, key);
  if (!verified) {
    require_text(verified.error());
  } else {
    // Only the seed's signature lines (and its trusted comment) can verify.
    fuzz::require(signature && signature->trusted_comment == "version 1.2.0", "only the real signature verifies");
  }
  return 0;
}
