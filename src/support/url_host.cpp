// Host parsing: domains through IDNA (ICU's UTS #46), IPv4 in all its forms, IPv6, opaque hosts.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.hpp"
#include "support/url_internal.hpp"

namespace tavrin::support::url::detail {
namespace {

// Turns host text into its serialised form and appends it to a buffer the caller owns. append_host
// picks the route: a leading '[' means IPv6, is_opaque means check and escape, and the rest are
// domains. A plain ASCII domain is lower-cased straight into the buffer, while other names are
// percent-decoded, checked as UTF-8 and passed through domain_to_ascii. Both domain routes then
// ask ends_in_a_number whether the result is really an IPv4 address, so that test must follow the
// mapping. The ICU instance is the only shared state.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// '%' is forbidden here but not in the host list: an opaque host may keep its escapes, while a '%'
// still left in a domain after decoding cannot be part of a name.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// ASCII without escapes and without an ACE-prefixed label: IDNA only lower-cases it.
bool is_plain_ascii_domain(std::string_view s) {
  std::size_t label_start = 0;
  // Runs one step past the end so that the last label, which no dot closes, is tested too. In
  // "a.xn--b" the dot tests "a" and the extra step tests "xn--b".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80 || c == '%') return false;
      if (c != '.') continue;
    }
    if (starts_with_ace_prefix(s.substr(label_start, i - label_start))) return false;
    label_start = i + 1;
  }
  return true;
}

// UTS #46 processing with the URL Standard's flags: CheckBidi, CheckJoiners, nontransitional;
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. ICU always checks hyphens and
// lengths, so those findings are dropped. The instance is immutable and shared by all threads.
const UIDNA* uts46() {
  // Opened once, on first use, and never closed. A failed open is remembered as null, so names
  // that need mapping keep failing while plain ASCII ones still work.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Findings a name may have and still be accepted; a finding outside this mask makes
// domain_to_ascii fail.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of a whole domain, which must be valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_plain_ascii_domain(domain)) {
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  const UIDNA* idna = uts46();
  // ICU takes 32-bit lengths. Stopping at a quarter of the maximum keeps both the input length and
  // the doubled buffer size below within range.
  if (!idna || domain.size() > std::numeric_limits<std::int32_t>::max() / 4) return std::nullopt;
  const auto length = static_cast<std::int32_t>(domain.size());
  // Mapping can grow a name, so answer the real length on a first overflow and go again.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt has exactly enough room.
    // The missing terminator then is only a warning, which U_FAILURE ignores.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

// An IPv4 number: decimal, octal ("0" prefix) or hexadecimal ("0x" prefix). Values are capped
// just above 2^32, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // Rejects an empty part, as in "1..2". A bare "0x" gets through, because its text becomes empty
  // only after this test, and counts as 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Capping at each step keeps the multiplication from overflowing 64 bits however long the
    // input is, while the loop still goes on to reject a bad digit further along.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Chooses between IPv4 and domain by the last label alone, ignoring one trailing dot. "a.1" is
// therefore treated as IPv4 and then fails, rather than becoming a domain.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  // Digits suffice even if the number is malformed. "1.09" returns true although 09 is not valid
  // octal, so the host is refused as IPv4 instead of passing as a name.
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. Each part but the last gives one byte from the top, and the last
// fills all the bytes that remain.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t k = 0; k + 1 < count; ++k) {
    if (numbers[k] > 255) return std::nullopt;
  }
  // With three parts the last may use two bytes, so the limit is 1 << 16. "1.2.3" gives 3 + (1 <<
  // 24) + (2 << 16), which is 1.2.0.3.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t k = 0; k + 1 < count; ++k) address += numbers[k] << (8 * (3 - k));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int k = 3; k >= 0; --k) {
    out.append(std::to_string((address >> (8 * k)) & 0xFF));
    if (k != 0) out.push_back('.');
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills pieces from the left and notes in compress where "::" stood; the pieces after it are moved
// to the right end once the total is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < s.size() ? s[i] : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one zero piece itself, so compress is the index of the first piece after
    // it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < s.size() && hex_digit(s[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(s[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal before the dot showed them to be decimal, so go back
      // and read them again.
      p -= length;
      // The embedded IPv4 address fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 192 * 0x100 + 168, or 0xC0A8. The
        // index moves on after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something; the second colon of "1::" is handled by the
      // next round.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and piece
    // is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero from being compressed, and the strict comparison below keeps
  // the earlier of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written one colon, so only a run at the start needs
      // both. 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Skips leading zeros but writes the last digit regardless, so a zero piece comes out as
      // "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

}  // namespace

Expected<HostKind, std::string> append_host(std::string& out, std::string_view input,
                                            bool is_opaque) {
  // Brackets are tested before is_opaque, so a non-special URL can hold an IPv6 host too.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return unexpected(std::string(kInvalidIpv6));
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return unexpected(std::string(kInvalidIpv6));
    append_ipv6(out, *address);
    return HostKind::ipv6;
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return unexpected(std::string(kInvalidDomainCharacter));
      }
    }
    append_encoded(out, input, EncodeSet::c0_control);
    return input.empty() ? HostKind::empty : HostKind::opaque;
  }
  if (is_plain_ascii_domain(input)) {
    // The common case, written straight into the output: lower-cased, nothing to map.
    const std::size_t start = out.size();
    for (char c : input) {
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
        // Drops the characters already copied, so that the caller's buffer is unchanged on
        // failure.
        out.resize(start);
        return unexpected(std::string(kInvalidDomainCharacter));
      }
      out.push_back(ascii_lower(c));
    }
    if (!ends_in_a_number(std::string_view(out).substr(start))) return HostKind::domain;
    // The view points into out, so the address must be parsed before the name is cut off and
    // replaced by its dotted form.
    const auto address = parse_ipv4(std::string_view(out).substr(start));
    out.resize(start);
    if (!address) return unexpected(std::string(kInvalidIpv4));
    append_ipv4(out, *address);
    return HostKind::ipv4;
  }
  const bool has_escape = input.find('%') != std::string_view::npos;
  std::string decoded;
  if (has_escape) decoded = percent_decode(input);
  const std::string_view domain = has_escape ? std::string_view(decoded) : input;
  if (!is_valid_utf8(domain)) return unexpected(std::string(kIdnaError));
  const auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    // A NUL byte is refused before IDNA; it is a forbidden domain code point.
    if (domain.find('\0') != std::string_view::npos) {
      return unexpected(std::string(kInvalidDomainCharacter));
    }
    return unexpected(std::string(kIdnaError));
  }
  // Mapping can remove everything, as with a lone soft hyphen, and the empty-label finding is
  // ignored, so emptiness is checked here.
  if (ascii->empty()) return unexpected(std::string(kEmptyHost));
  // Decoding and mapping can bring in delimiters the raw input did not show: "a%2Fb" becomes "a/b"
  // and is refused here.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return unexpected(std::string(kInvalidDomainCharacter));
    }
  }
  // Full-width digits become ASCII in the mapping, so an IPv4 address may appear only now.
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return unexpected(std::string(kInvalidIpv4));
    append_ipv4(out, *address);
    return HostKind::ipv4;
  }
  out.append(*ascii);
  return HostKind::domain;
}

}  // namespace tavrin::support::url::detail
