#include "support/json_members.hpp"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/text.hpp"

namespace tavrin::support::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

constexpr std::uint64_t has_zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// True when none of the eight bytes ends a plain ASCII run inside a string: a quote, a
// backslash, a control character or a byte of a multi-byte sequence.
bool all_plain_ascii(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t special = has_zero_byte(w ^ (kOnes * '"')) |
                                has_zero_byte(w ^ (kOnes * '\\')) |
                                ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs);
  return special == 0;
}

bool is_plain(unsigned char b) { return b >= 0x20 && b != '"' && b != '\\'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether strtod, which nlohmann uses, keeps the number finite. A C locale of our own, because
// the process's numeric locale is the user's.
bool finite_as_double(std::string_view token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(token);
  return std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::size_t at() const { return i_; }
  bool done() const { return i_ == s_.size(); }

  // Past a leading byte-order mark and white space, as nlohmann's parser begins.
  void begin_text() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    white_space();
  }

  // Whether only white space is left. The text is read by its length: a NUL byte, which
  // nlohmann's parser would take for the end of its input, is one more byte after the value.
  bool ends_text() {
    white_space();
    return done();
  }

  void white_space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // A string literal starting at its opening quote; its text goes to `out` when given.
  bool string(std::string* out) {
    if (!take('"')) return false;
    std::size_t start = i_;
    bool multi_byte = false;
    for (;;) {
      while (i_ + 8 <= s_.size() && all_plain_ascii(s_.data() + i_)) i_ += 8;
      if (i_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (is_plain(b)) {
        multi_byte |= b >= 0x80;
        ++i_;
        continue;
      }
      const std::string_view run = s_.substr(start, i_ - start);
      if (multi_byte && !is_valid_utf8(run)) return false;
      if (out) out->append(run);
      ++i_;
      if (b == '"') return true;
      if (b != '\\' || i_ >= s_.size()) return false;  // a control character, or a cut escape
      if (!escape(s_[i_++], out)) return false;
      start = i_;
      multi_byte = false;
    }
  }

  // Any one value, iteratively.
  bool value() {
    std::vector<char> open;  // the closing bracket of every container not yet closed
    for (;;) {
      white_space();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        white_space();
        const char close = c == '{' ? '}' : ']';
        if (!take(close)) {
          open.push_back(close);
          if (close == '}' && !key()) return false;
          continue;
        }
      } else if (!scalar(c)) {
        return false;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        white_space();
        if (take(',')) {
          if (open.back() == '}' && !key()) return false;
          break;
        }
        if (!take(open.back())) return false;
        open.pop_back();
      }
    }
  }

  // A member's key and its colon; the decoded key goes to `out` when given.
  bool key(std::string* out = nullptr) {
    white_space();
    if (!string(out)) return false;
    white_space();
    return take(':');
  }

 private:
  bool scalar(char c) {
    switch (c) {
      case '"':
        return string(nullptr);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool number() {
    const std::size_t start = i_;
    take('-');
    if (take('0')) {
      // a leading zero stands alone
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      digits();
    } else {
      return false;
    }
    bool exact_integer = i_ - start <= 19;  // fits a 64-bit integer, which nlohmann keeps as one
    if (take('.')) {
      if (!digits()) return false;
      exact_integer = false;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
      exact_integer = false;
    }
    return exact_integer || finite_as_double(s_.substr(start, i_ - start));
  }

  bool hex4(char32_t& unit) {
    if (i_ + 4 > s_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_digit_value(s_[i_++]);
      if (v < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  bool escape(char c, std::string* out) {
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low = 0;
          if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<Member>> object_members(std::string_view text) {
  Scanner scan(text);
  scan.begin_text();
  if (!scan.take('{')) return std::nullopt;
  std::vector<Member> members;
  scan.white_space();
  if (!scan.take('}')) {
    do {
      Member member;
      if (!scan.key(&member.key)) return std::nullopt;
      scan.white_space();
      const std::size_t start = scan.at();
      if (!scan.value()) return std::nullopt;
      member.value = text.substr(start, scan.at() - start);
      members.push_back(std::move(member));
      scan.white_space();
    } while (scan.take(','));
    if (!scan.take('}')) return std::nullopt;
  }
  if (!scan.ends_text()) return std::nullopt;
  return members;
}

std::optional<std::size_t> array_length(std::string_view text) {
  Scanner scan(text);
  scan.begin_text();
  if (!scan.take('[')) return std::nullopt;
  std::size_t length = 0;
  scan.white_space();
  if (!scan.take(']')) {
    do {
      if (!scan.value()) return std::nullopt;
      ++length;
      scan.white_space();
    } while (scan.take(','));
    if (!scan.take(']')) return std::nullopt;
  }
  if (!scan.ends_text()) return std::nullopt;
  return length;
}

const Member* find_member(const std::vector<Member>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<std::string> string_literal_value(std::string_view literal) {
  Scanner scan(literal);
  std::string out;
  // One allocation for a literal without escapes, the common case.
  out.reserve(literal.size() >= 2 ? literal.size() - 2 : 0);
  if (!scan.string(&out) || !scan.done()) return std::nullopt;
  return out;
}

}  // namespace tavrin::support::json
