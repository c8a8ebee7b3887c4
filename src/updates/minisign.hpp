#pragma once
// minisign public keys and signatures, read strictly, and their verification with libsodium.
// Only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512 digest of the file) are accepted;
// the legacy form ("Ed", over the whole file) is refused. The trusted comment is covered by the
// global signature, which must verify as well.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tavrin::updates::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed, "Ed" legacy
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", without the line end
  std::array<std::uint8_t, 64> global_signature{};

  bool prehashed() const { return algorithm[0] == 'E' && algorithm[1] == 'D'; }
};

// A public key file's text: an "untrusted comment: " line, then the key line (standard base64 of
// "Ed", the key id and the 32-byte key), an optional final line end and nothing else.
support::Expected<PublicKey> read_public_key(std::string_view text);
// The key as the build settings hold it: standard base64 of a public key file.
support::Expected<PublicKey> read_public_key_setting(std::string_view base64_of_file);

// A signature file's text: the untrusted comment line, the signature line, the trusted comment
// line and the global signature line. "\r\n" line ends are read like "\n".
support::Expected<Signature> read_signature(std::string_view text);

// The key id as minisign prints it: the little-endian number in upper-case hex, without leading
// zeros.
std::string key_id_text(const KeyId& id);

// Checks, in this order: the prehashed form, the key id, the signature over the BLAKE2b-512
// digest of `data`, and the global signature over the signature and the trusted comment.
support::Status verify(const PublicKey& key, const Signature& signature,
                       std::span<const std::uint8_t> data);

}  // namespace tavrin::updates::minisign
