// Percent-encode sets and percent-decoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/url_internal.hpp"

namespace tavrin::support::url::detail {
namespace {

// The enumerator's value is the bit position, so it must stay below 8: a shift by 8 would be cut
// to 0 by the cast, and that set would then match no byte.
constexpr std::uint8_t bit(EncodeSet set) { return std::uint8_t(1U << static_cast<unsigned>(set)); }

// One bit per set for each byte. Each set includes the one before it, except that the fragment
// set and the query sets branch off the C0 control set separately.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  const auto add = [&t](std::string_view chars, std::uint8_t mask) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= mask;
  };
  const std::uint8_t all = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) |
                           bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                           bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                           bit(EncodeSet::component);
  for (unsigned c = 0; c < 256; ++c) {
    // Bytes from 0x80 up are in every set, so a multi-byte UTF-8 character is escaped byte by
    // byte. Space (0x20) falls outside this test and is added below.
    if (c < 0x20 || c > 0x7E) t[c] = all;
  }
  const std::uint8_t query_and_up = bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                                    bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                                    bit(EncodeSet::component);
  add(" \"<>", bit(EncodeSet::fragment) | query_and_up);
  add("`", bit(EncodeSet::fragment));
  add("#", query_and_up);
  // Only this set takes the apostrophe; path, userinfo and component leave it as it is.
  add("'", bit(EncodeSet::special_query));
  const std::uint8_t path_and_up =
      bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  add("?^`{}", path_and_up);
  const std::uint8_t userinfo_and_up = bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  add("/:;=@[\\]^|", userinfo_and_up);
  // Since '%' is in the component set alone, the other sets keep escapes that are already there:
  // "%20" passes through userinfo unchanged but becomes "%2520" under component.
  add("$%&+,", bit(EncodeSet::component));
  return t;
}

constexpr auto kTable = make_table();

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool needs_encoding(unsigned char c, EncodeSet set) { return (kTable[c] & bit(set)) != 0; }

void append_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char triple[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(triple, 3);
}

// Copies unchanged bytes in whole runs and escapes the rest: "a b" under the path set gives
// "a%20b". The input must not view out's own buffer, because an append may reallocate it.
void append_encoded(std::string& out, std::string_view input, EncodeSet set) {
  const std::uint8_t mask = bit(set);
  std::size_t run = 0;  // start of the current run of bytes that pass unchanged
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if ((kTable[c] & mask) == 0) continue;
    out.append(input.data() + run, i - run);
    append_encoded_byte(out, c);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input; a cut-off "%4" or a non-hex "%zz" is copied
    // literally.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The digits are then skipped, so decoding
        // happens once: "%2541" becomes "%41", not "A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace tavrin::support::url::detail
