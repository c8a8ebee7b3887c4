#pragma once
// Semantic versions: strict parsing, precedence ordering and text form.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tavrin::support {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // MAJOR.MINOR.PATCH[-PRE][+BUILD]. Nothing else is accepted: no leading "v" or "=",
  // no white space, no leading zeros in numbers or numeric pre-release identifiers.
  static Expected<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence, then build metadata as the last tie-break (none orders below some).
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Precedence alone: build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace tavrin::support
