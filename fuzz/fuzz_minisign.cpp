// minisign signatures and public keys. The input is cut at 0xFF bytes into a signature file's
// text, the signed data and a public key file's text. The target holds one signing key (made from
// a fixed seed; the seeds of its corpus are signed with it): a signature that verifies against it
// must be exactly that key's signature of the data and of the trusted comment, and no other key
// may verify anything.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzing.hpp"
#include "support/base64.hpp"
#include "updates/minisign.hpp"

namespace minisign = tavrin::updates::minisign;
using tavrin::fuzzing::require;

namespace {

struct SigningKey {
  minisign::PublicKey public_key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};

  SigningKey() {
    require(sodium_init() >= 0, "libsodium starts");
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
    crypto_sign_seed_keypair(public_key.key.data(), secret.data(), seed.data());
    public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }

  std::array<std::uint8_t, 64> sign(const std::vector<std::uint8_t>& message) const {
    std::array<std::uint8_t, 64> out{};
    crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret.data());
    return out;
  }
};

const SigningKey& signing_key() {
  static const SigningKey key;
  return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What the key holder signs: the BLAKE2b-512 digest of the data, then the signature followed by
// the trusted comment.
void check_verified(const minisign::Signature& signature, std::string_view data,
                    const minisign::KeyId& key_id) {
  const auto& key = signing_key();
  std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  require(signature.prehashed(), "only prehashed signatures verify");
  require(signature.key_id == key_id, "the key ids agree");
  require(signature.signature == key.sign(digest), "the signature is the key's, of this data");
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  require(signature.global_signature == key.sign(global),
          "the global signature is the key's, of this trusted comment");
}

void check_key(std::string_view text) {
  const auto key = minisign::read_public_key(text);
  const auto setting = minisign::read_public_key_setting(tavrin::support::base64_encode(text));
  require(key.has_value() == setting.has_value(), "a key reads as well from its setting");
  if (!key) return;
  require(setting->key == key->key && setting->key_id == key->key_id, "the setting's key is it");
  const std::string id = minisign::key_id_text(key->key_id);
  require(!id.empty() && id.size() <= 16 && (id == "0" || id.front() != '0') &&
              std::all_of(id.begin(), id.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }),
          "a key id is up to 16 upper-case hex digits without leading zeros");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = tavrin::fuzzing::split_parts(tavrin::fuzzing::text_of(data, size), 3);
  check_key(parts[2]);

  const auto signature = minisign::read_signature(parts[0]);
  if (!signature) return 0;
  const auto signed_data = bytes_of(parts[1]);
  if (minisign::verify(signing_key().public_key, *signature, signed_data))
    check_verified(*signature, parts[1], signing_key().public_key.key_id);

  // A key of the input verifies nothing unless it is the signing key.
  if (const auto other = minisign::read_public_key(parts[2]);
      other && minisign::verify(*other, *signature, signed_data)) {
    require(other->key == signing_key().public_key.key, "only the signing key verifies");
    check_verified(*signature, parts[1], other->key_id);
  }
  return 0;
}
