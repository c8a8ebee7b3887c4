/*
 * Parses minisign key and signature text into fixed-size fields and checks an archive's bytes
 * against them with libsodium. Both readers cut the text into lines, require the exact line count
 * and comment prefixes, and decode each base64 line to one exact length before copying out fields
 * at fixed offsets. A parsed key and signature then go to the verification step, which trusts
 * neither the parsed algorithm nor the key id until it has compared them. Failures come back as
 * error values with a readable reason.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "support/base64.hpp"

namespace tavrin::updates::minisign {
namespace {

using support::Expected;
using support::unexpected;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Binary layout of the decoded lines: two algorithm bytes, the eight-byte key id, then the key or
// signature itself. The id therefore starts at offset 2 and the payload at offset 10, which the
// readers below rely on.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;
constexpr std::size_t kPrehashBytes = 64;

// Splits into lines on "\n", each without a final "\r". A text that ends in a line end has no
// empty last line; any other empty line stays, so it can be refused.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a "\n" left, find gives npos, substr takes the whole rest, and the loop ends after
    // pushing it. For "a\r\nb" the result is "a" and "b".
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bad base64 and a wrong decoded length both give nullopt. The exact size is what makes the fixed
// offsets used by the callers stay within the buffer.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = support::base64_decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Copies exactly N bytes, N coming from the destination array; the caller must guarantee that many
// are readable at `from`.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

bool init_sodium() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure. The static local runs it once, even with several threads, and keeps that result for
  // later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Expected<PublicKey> read_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return unexpected(std::string("the public key is not a minisign public key file"));
  const auto bytes = decode_exact(lines[1], kPublicKeyBytes);
  if (!bytes) return unexpected(std::string("the public key line is not base64 of 42 bytes"));
  // Key files carry "Ed" as their algorithm, also when the signatures made with that key are
  // prehashed and carry "ED".
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return unexpected(std::string("the public key is not an Ed25519 minisign key"));
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Expected<PublicKey> read_public_key_setting(std::string_view base64_of_file) {
  const auto file = support::base64_decode(base64_of_file);
  if (!file) return unexpected(std::string("the public key setting is not standard base64"));
  // The decoded bytes are only viewed, not copied; `file` outlives the call, and the returned key
  // holds its own arrays.
  return read_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<Signature> read_signature(std::string_view text) {
  auto fault = [](const char* what) {
    return unexpected(std::string("the signature is not minisign text: ") + what);
  };
  const auto lines = split_lines(text);
  if (lines.size() < 4) return fault("it has fewer than four lines");
  if (lines.size() > 4) return fault("it has text after the global signature");
  if (!lines[0].starts_with(kUntrusted)) return fault("the first line is not an untrusted comment");
  const auto sig = decode_exact(lines[1], kSignatureBytes);
  if (!sig) return fault("the signature line is not base64 of 74 bytes");
  if (!lines[2].starts_with(kTrusted)) return fault("the third line is not a trusted comment");
  const auto global = decode_exact(lines[3], kGlobalSignatureBytes);
  if (!global) return fault("the global signature line is not base64 of 64 bytes");
  Signature out;
  copy_into(out.algorithm, sig->data());
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(out.global_signature, global->data());
  // The legacy "Ed" form is still parsed here, so that verify can refuse it with a message of its
  // own; any other pair of bytes fails at once.
  if (!out.prehashed() && !(out.algorithm[0] == 'E' && out.algorithm[1] == 'd'))
    return fault("the signature algorithm is neither ED nor Ed");
  return out;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored lowest byte first, so walking it backwards puts the highest digits first.
  // Bytes 2A 01 followed by six zeros become "000000000000012A" and are returned as "12A"; an id
  // of all zeros gives "0".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  // The tool prints the number without leading zeros.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

support::Status verify(const PublicKey& key, const Signature& signature,
                       std::span<const std::uint8_t> data) {
  if (!init_sodium()) return unexpected(std::string("the signature library could not start"));
  if (!signature.prehashed())
    return unexpected(std::string(
        "the signature uses minisign's legacy format; only prehashed signatures are accepted"));
  if (signature.key_id != key.key_id)
    return unexpected("the signature was made with key " + key_id_text(signature.key_id) +
                      ", not with the update key " + key_id_text(key.key_id));
  std::array<std::uint8_t, kPrehashBytes> digest{};
  // The null key with length 0 selects unkeyed BLAKE2b, and the 64-byte output size must match
  // what the signer used, since the signature covers this digest and not the data.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0)
    return unexpected(std::string("the signature does not match the archive"));
  // The global signature covers the 64 raw signature bytes followed directly by the comment text
  // without its prefix; a changed order or an added separator would make every check fail.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0)
    return unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

}  // namespace tavrin::updates::minisign
