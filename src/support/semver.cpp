/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the back: build metadata
 * at the first '+', then the pre-release at the first '-', then three dotted numbers, and the
 * first fault ends it. Ordering compares the numbers, then the pre-release lists; the full
 * ordering adds the build lists, which go through the same identifier comparison.
 */
#include "support/semver.hpp"

#include <algorithm>

namespace tavrin::support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so parse_number tests for that separately.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Expected<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (s.empty() || !all_digits(s)) {
    return unexpected(std::string("invalid ") + what + " version number");
  }
  if (s.size() > 1 && s[0] == '0') {
    return unexpected(std::string("leading zero in ") + what + " version number");
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return unexpected(std::string(what) + " version number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

Expected<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  const char* what = pre_release ? "pre-release" : "build metadata";
  while (true) {
    // Without a further dot, find gives npos and substr takes the whole rest. A trailing dot, as
    // in "rc.", leaves an empty rest that the next round refuses.
    const auto dot = s.find('.');
    const auto ident = s.substr(0, dot);
    if (ident.empty()) return unexpected(std::string("empty ") + what + " identifier");
    if (!std::all_of(ident.begin(), ident.end(), is_identifier_char)) {
      return unexpected(std::string("invalid character in ") + what + " identifier");
    }
    // "01" is refused, while "0" and "0a" pass: the rule concerns purely numeric identifiers.
    if (pre_release && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return unexpected(std::string("leading zero in pre-release identifier"));
    }
    out.emplace_back(ident);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Numeric identifiers never have leading zeros in a pre-release, so length then bytes
// orders them by value without any overflow. Build identifiers may have leading zeros:
// the value decides first, then the longer spelling orders above (0 < 00 < 1 < 01).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For zeros alone the search gives npos; min turns that into the size, so substr yields an empty
  // text rather than throwing. Zero is then the shortest value, and "007" against "10" compares as
  // "7" against "10".
  const auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta <=> tb; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = all_digits(a[i]);
    const bool nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      // A numeric identifier orders below one with letters or hyphens: 1.0.0-1 < 1.0.0-alpha.
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = std::string_view(a[i]) <=> std::string_view(b[i]);
    }
    if (c != 0) return c;
  }
  // With all shared positions equal, the longer list is greater: alpha < alpha.1.
  return a.size() <=> b.size();
}

void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += ids[i];
  }
}

}  // namespace

Expected<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  auto rest = text;
  // The '+' must be looked for before the '-', because build metadata may hold hyphens: 1.0.0+a-b
  // has no pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return unexpected(std::move(build).error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return unexpected(std::move(pre).error());
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return unexpected(std::string("expected MAJOR.MINOR.PATCH"));
    }
    auto n = parse_number(rest.substr(0, dot), names[i]);
    if (!n) return unexpected(std::move(n).error());
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

// An accepted text comes back unchanged, since parse keeps identifiers as written and refuses
// leading zeros in numbers.
std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  append_joined(out, '-', pre_release);
  append_joined(out, '+', build);
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release orders below the release itself.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre_release, b.pre_release);
}

// operator== rests on this, so versions that differ in build alone are unequal although
// compare_precedence calls them equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_identifiers(a.build, b.build);  // none (empty) orders below any
}

}  // namespace tavrin::support
