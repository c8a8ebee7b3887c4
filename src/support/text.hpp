#pragma once
// Unicode-aware text helpers on UTF-8: trimming, ASCII case folding, cuts by code points
// and by UTF-16 units, lossy UTF-8 decoding and percent-decoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::support {

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes White_Space characters at both ends (or one end), nothing inside.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Folds only A-Z / a-z; every other byte is left as it is.
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Counts and cuts by Unicode scalar values. A cut never splits a character's encoding;
// in ill-formed input each byte of an ill-formed part counts as one.
std::size_t count_code_points(std::string_view text);
std::string_view cut_code_points(std::string_view text, std::size_t max_code_points);

// Counts and cuts by UTF-16 code units, as a page script's String.prototype.slice(0, n)
// would. A character outside the BMP counts two units; when the cut falls between its two
// surrogates, the page keeps a lone high surrogate, which UTF-8 cannot hold: it becomes
// U+FFFD, as the page's own UTF-8 encoder writes it.
std::size_t count_utf16_units(std::string_view text);
std::string cut_utf16_units(std::string_view text, std::size_t max_units);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(char c);

// UTF-8 with every maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Percent-decoding of bytes: "%" and two hex digits give that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace tavrin::support
