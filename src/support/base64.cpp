/*
 * Turns bytes into padded base64 and strictly back, sharing lookup tables built at compile time.
 * Decoding settles the output size from length and padding first, runs the full groups through the
 * tables, then treats the last group apart, as only it may hold '='. The allocating decoder sizes
 * its buffer this way and leaves the work to base64_decode_into.
 */
#include "support/base64.hpp"

#include <array>

namespace tavrin::support {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A valid entry uses only the low 24 bits, so one kBad in an OR leaves the high byte set whatever
// the other entries are.
constexpr std::uint32_t kBad = 0xFFFFFFFFu;

// One table per position in a group, pre-shifted, so a group decodes with three loads of
// ORs; any bad character sets the high byte, which a single test catches.
struct Tables {
  std::array<std::uint32_t, 256> t0{}, t1{}, t2{}, t3{};
};

// '=' is not in the alphabet and stays kBad, so padding in any place the decoder does not test for
// it is rejected.
constexpr Tables make_tables() {
  Tables t;
  for (std::size_t i = 0; i < 256; ++i) t.t0[i] = t.t1[i] = t.t2[i] = t.t3[i] = kBad;
  // "TWFu" has values 19, 22, 5 and 46, which OR together to 0x4D616E, the bytes of "Man".
  for (std::uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    t.t0[c] = v << 18;
    t.t1[c] = v << 12;
    t.t2[c] = v << 6;
    t.t3[c] = v;
  }
  return t;
}

constexpr Tables kTables = make_tables();

inline std::uint32_t group(const unsigned char* p) {
  return kTables.t0[p[0]] | kTables.t1[p[1]] | kTables.t2[p[2]] | kTables.t3[p[3]];
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups, so 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  // Missing bytes count as zero bits: a lone 0x4D gives the values 19 and 16, hence "TQ==".
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (left == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  std::size_t pad = 0;
  // The text has at least four characters here, so the index cannot wrap. "TQ==" gives 3 - 2 = 1.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - pad;
}

bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const auto size = base64_decoded_size(text);
  if (!size || out.size() < *size) return false;
  if (text.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::uint8_t* o = out.data();
  // Every group but the last is four alphabet characters.
  std::uint32_t bad = 0;
  // Faults gather in `bad` and are tested once after the loop, so bytes of a faulty group may
  // already be in `out`.
  for (std::size_t g = 0; g + 1 < groups; ++g, p += 4, o += 3) {
    const std::uint32_t n = group(p);
    bad |= n;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  if (bad & 0xFF000000u) return false;
  // The last group: "xxxx", "xxx=" or "xx=="; the unused bits must be zero.
  if (p[3] != '=') {
    const std::uint32_t n = group(p);
    if (n & 0xFF000000u) return false;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  } else if (p[2] != '=') {
    const std::uint32_t n = kTables.t0[p[0]] | kTables.t1[p[1]] | kTables.t2[p[2]];
    // "TWE=" passes, but "TWF=" leaves 0x40 in the low byte and fails; otherwise two texts would
    // decode to the same bytes.
    if ((n & 0xFF000000u) || (n & 0xFF)) return false;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
  } else {
    const std::uint32_t n = kTables.t0[p[0]] | kTables.t1[p[1]];
    // Likewise "TQ==" passes and "TR==", which leaves 0x1000, does not.
    if ((n & 0xFF000000u) || (n & 0xFFFF)) return false;
    o[0] = static_cast<std::uint8_t>(n >> 16);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> out(*size);
  if (!base64_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace tavrin::support
