/*
 * Compiles a shell-style pattern into tokens and matches whole labels against them. Pattern and
 * label both pass through code_points, so "?" or a class consumes one code point, however many
 * bytes it took. Matching walks tokens and label with two cursors and returns to the latest star
 * on a mismatch.
 */
#include "support/glob.hpp"

namespace tavrin::support {
namespace {

// Code points of UTF-8 text; an ill-formed byte stands for itself (as U+DC80 + byte) so it
// can only match the same byte.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Zero marks a byte that cannot start a sequence, such as a stray continuation byte.
    const std::size_t len = b < 0x80           ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only one byte is consumed, so the next is tried afresh: E2 41 gives U+DD62, then "A".
    if (!ok) {
      out.push_back(0xDC80 + b);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

}  // namespace

Expected<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern g;
  g.text_ = std::string(pattern);
  const auto cps = code_points(pattern);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    Token t;
    if (c == '*') {
      // "a**b" gets the same three tokens as "a*b", while text_ keeps the original spelling.
      if (!g.tokens_.empty() && g.tokens_.back().kind == Kind::any_run) continue;
      t.kind = Kind::any_run;
    } else if (c == '?') {
      t.kind = Kind::any_one;
    } else if (c == '[') {
      t.kind = Kind::set;
      std::size_t j = i + 1;
      if (j < cps.size() && (cps[j] == '!' || cps[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      for (; j < cps.size(); ++j) {
        // A "]" in first place, even after a negation, is a member: "[]a]" accepts "]" or "a", and
        // "[]" is unclosed.
        if (cps[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t lo = cps[j];
        char32_t hi = lo;
        // A "-" makes a range only between two members, so "[a-]" holds "a" and "-".
        if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
          hi = cps[j + 2];
          j += 2;
          if (hi < lo) return unexpected("invalid range in pattern: " + g.text_);
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return unexpected("unclosed character class in pattern: " + g.text_);
      // Stops on the "]", which the outer loop's increment then passes.
      i = j;
    } else {
      t.ch = c;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

bool GlobPattern::token_matches(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Kind::literal:
      return t.ch == c;
    case Kind::any_one:
      return true;
    case Kind::set: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negated;
    }
    // Not reached from matches, which handles stars before it calls this.
    case Kind::any_run:
      break;
  }
  return false;
}

// Greedy matching with one back-track point: the last "*" seen. Linear in practice and
// never recursive.
bool GlobPattern::matches(std::string_view label) const {
  const auto s = code_points(label);
  std::size_t p = 0, i = 0;
  // An index of tokens_.size() means that no star has been seen.
  std::size_t star = tokens_.size(), star_i = 0;
  while (i < s.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Kind::any_run) {
      // The star first takes an empty run; star_i is where the text after that run begins.
      star = p++;
      star_i = i;
    } else if (p < tokens_.size() && token_matches(tokens_[p], s[i])) {
      ++p;
      ++i;
    } else if (star != tokens_.size()) {
      // Lengthens the star's run by one and retries. With "*ab" on "aab", "b" fails at index 1, so
      // the run becomes "a" and "ab" matches from there.
      p = star + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::any_run) ++p;
  // Tokens still left need characters the label lacks, as with "a?" on "a".
  return p == tokens_.size();
}

}  // namespace tavrin::support
