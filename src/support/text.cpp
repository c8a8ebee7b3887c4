/*
 * Steps through UTF-8 text one character at a time to measure, trim, cut or repair it. The
 * character-based functions share one decoder that takes at least one byte per call, so loops that
 * advance by its length end. They differ in how they treat an ill-formed part: trimming stops
 * there, validation fails, code-point counts go through it byte by byte, and UTF-16 counts and
 * lossy decoding take it as one unit. The ASCII case and percent helpers work on single bytes
 * without the decoder.
 */
#include "support/text.hpp"

#include <algorithm>

namespace tavrin::support {
namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t cp;      // kInvalid for an ill-formed part
  std::size_t len;  // bytes taken: the sequence, or the maximal ill-formed subpart
};

// Decodes at s[i] by the table of well-formed UTF-8 byte sequences. An ill-formed part is
// the longest prefix that could still have begun a well-formed sequence (at least 1 byte).
Decoded decode(std::string_view s, std::size_t i) {
  // The caller must pass i < s.size(), since this read comes before the bounds check in the loop.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  // The range allowed for the next continuation byte. Only a second byte can have a narrower one,
  // so the loop resets it after each pass.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After E0 a lower second byte would be overlong; after ED a higher one would give a
    // surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {kInvalid, len};
    const auto b = static_cast<unsigned char>(s[i + len]);
    // The byte that breaks the sequence is not counted, so the next call reads it afresh: E2 82 41
    // gives an ill-formed part of length 2, then "A".
    if (b < lo || b > hi) return {kInvalid, len};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, len};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Each trailing byte holds six bits and the lead byte the rest: U+20AC becomes E2 82 AC. Nothing
// is checked, so cp must be a scalar value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode(text, i);
    if (d.cp == kInvalid || !is_unicode_white_space(d.cp)) break;
    i += d.len;
  }
  return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last character; it must decode to exactly `end`.
    std::size_t start = end - 1;
    // Steps over at most three continuation bytes, as a well-formed sequence has no more than four
    // bytes.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto d = decode(text, start);
    // The length test catches stray bytes: in 20 80 the step back lands on the space, which
    // decodes to one byte and not two, so nothing is trimmed.
    if (d.cp == kInvalid || start + d.len != end || !is_unicode_white_space(d.cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return fold(x) == fold(y);
         });
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode(bytes, i);
    if (d.cp == kInvalid) return false;
    i += d.len;
  }
  return true;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const auto d = decode(text, i);
    // Takes one byte and not d.len, so a truncated E2 82 counts 2 here but 1 in count_utf16_units.
    i += d.cp == kInvalid ? 1 : d.len;
  }
  return n;
}

std::string_view cut_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_code_points && i < text.size(); ++n) {
    const auto d = decode(text, i);
    // Must advance exactly as count_code_points does, or cuts and counts would disagree.
    i += d.cp == kInvalid ? 1 : d.len;
  }
  return text.substr(0, i);
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode(text, i);
    n += d.cp != kInvalid && d.cp >= 0x10000 ? 2 : 1;
    i += d.len;
  }
  return n;
}

std::string cut_utf16_units(std::string_view text, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size() && units < max_units;) {
    const auto d = decode(text, i);
    if (d.cp == kInvalid) {  // the page would hold one U+FFFD here
      out += kReplacement;
      units += 1;
    } else if (d.cp >= 0x10000 && units + 2 > max_units) {
      out += kReplacement;  // the lone high surrogate
      // Reached only with one unit left, so this fills max_units and ends the loop.
      units += 1;
    } else {
      out.append(text.substr(i, d.len));
      units += d.cp >= 0x10000 ? 2 : 1;
    }
    i += d.len;
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte can grow into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode(bytes, i);
    if (d.cp == kInvalid) {
      out += kReplacement;
    } else {
      append_utf8(out, d.cp);
    }
    i += d.len;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      // The decoded byte is not scanned again, so "%2541" gives "%41" and not "A".
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tavrin::support
