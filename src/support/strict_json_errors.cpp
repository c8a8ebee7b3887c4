/*
 * Builds the reader's fault texts from three sources: values, which become short descriptions set
 * into an "expected" phrase; nlohmann's exception texts, which syntax_fault maps to fixed phrases;
 * and byte offsets, which become a line and column. The mapping looks for pieces of the library's
 * wording, so it depends on that wording and on the order of its tests. Floats get their own
 * formatter, which the public description functions share.
 */
#include "support/strict_json_errors.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/strict_json.hpp"

namespace tavrin::support::json {
namespace detail {
namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Decodes one UTF-8 sequence at s[i]; the reader only ever holds valid UTF-8 here.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the sequence length, and its low bits start the code point: C3 A9 has
  // length 2 and yields (0x03 << 6) | 0x29 = 0xE9.
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as a single byte, so the loop below does not
  // read past the end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // Copies the source bytes of this character, so nothing has to be encoded again.
          out.append(s.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_json_float(v) + "`"; }
std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string syntax_fault(std::string_view what, std::string_view last_token,
                         OpenContainer innermost) {
  // Has to come first: a lexer fault after a complete value carries this phrase and "last read"
  // together, and it counts as trailing characters whatever the bytes are.
  if (contains(what, "; expected end of input")) return "trailing characters";
  if (contains(what, "; last read:")) {  // the lexer's own fault
    if (contains(what, "control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (contains(what, "after backslash") || contains(what, "4 hex digits"))
      return "invalid escape";
    if (contains(what, "must be followed by U+DC00")) return "lone leading surrogate in hex escape";
    if (contains(what, "must follow U+D800") || contains(what, "ill-formed UTF-8")) {
      return "invalid unicode code point";
    }
    if (contains(what, "missing closing quote")) return "EOF while parsing a string";
    if (contains(what, "invalid number")) return "invalid number";
    // A word that starts like true, false or null but goes wrong, such as "trux", is told apart
    // from a character that can start no value.
    if (contains(what, "invalid literal") && !last_token.empty() &&
        (last_token[0] == 't' || last_token[0] == 'f' || last_token[0] == 'n')) {
      return "expected ident";
    }
    return "expected value";
  }
  // The parser's text does not settle which phrase fits, so the reader's own record of open
  // containers decides: [1 ends in a list.
  if (contains(what, "unexpected end of input")) {
    if (innermost == OpenContainer::array) return "EOF while parsing a list";
    if (innermost == OpenContainer::object) return "EOF while parsing an object";
    return "EOF while parsing a value";
  }
  // The key and separator tests must precede the plain object test, whose phrase is a prefix of
  // theirs. A "}" where a key is due means that a comma came before it, as in {"a":1,}.
  if (contains(what, "while parsing object key")) {
    return last_token == "}" ? "trailing comma" : "key must be a string";
  }
  if (contains(what, "while parsing object separator")) return "expected `:`";
  if (contains(what, "while parsing object")) return "expected `,` or `}`";
  if (contains(what, "while parsing array")) return "expected `,` or `]`";
  return "expected value";
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace detail

std::string format_json_float(double value) {
  // These two have no digits and exponent to take apart, so they leave before the conversion.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double; 2.5
  // arrives as 2.5e+00.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // -d.ddde+XX
  std::string out;
  // Tests the text rather than the value, so that -0.0 keeps its sign.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  const auto exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but no plus sign, hence the step over '+'.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exp10);
  const int n = static_cast<int>(digits.size());
  // 2.5 has digits "25", n = 2 and exp10 = 0, so kk = 1 and k = -1: the point falls inside the
  // digits. A k of zero or more is the number of zeros to add before the point.
  const int kk = exp10 + 1;  // the decimal point stands after kk digits
  const int k = kk - n;
  const auto ukk = static_cast<std::size_t>(kk < 0 ? -kk : kk);
  // Whole numbers with up to 16 digits before the point are written out: 100 has digits "1", kk =
  // 3 and k = 2, which gives 100.0.
  if (k >= 0 && kk <= 16) {
    out.append(digits).append(static_cast<std::size_t>(k), '0').append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, ukk).append(1, '.').append(digits, ukk);
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point: 0.001 has kk = -2. The lowest kk here is -4, so
    // 1e-5 is written 0.00001 and 1e-6 keeps its exponent.
    out.append("0.").append(ukk, '0').append(digits);
  } else {
    out.append(digits, 0, 1);
    if (n > 1) out.append(1, '.').append(digits, 1);
    out.append(1, 'e').append(std::to_string(kk - 1));
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return detail::describe_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return detail::describe_bool(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return detail::describe_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return detail::describe_signed(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return detail::describe_float(value.get<double>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return detail::invalid_type(describe_json_value(value), expected);
}

}  // namespace tavrin::support::json
