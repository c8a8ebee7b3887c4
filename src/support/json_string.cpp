/*
 * Turns text into a JSON string literal in one pass: runs of bytes that need no escape are copied
 * whole, with escapes written between them. At the first non-ASCII byte the rest is checked as
 * UTF-8; if that fails, the partial output is dropped and nlohmann's writer renders the whole text
 * instead.
 */
#include "support/json_string.hpp"

#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace tavrin::support {

namespace {

// The writer's own replacement of invalid UTF-8, which the quick path leaves to it.
std::string lossy_literal(std::string_view text) {
  try {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "\"\"";
  }
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const auto start = out.size();
  out += '"';
  std::size_t run = 0;  // the start of the bytes not yet copied
  bool utf8_checked = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && !utf8_checked) {
      // Everything before is ASCII; the rest is checked once.
      if (!is_valid_utf8(text.substr(i))) {
        // Cut back to what the caller already had in out; the literal is rebuilt from the whole
        // text, ASCII start included.
        out.resize(start);
        out += lossy_literal(text);
        return;
      }
      utf8_checked = true;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this copies a, writes the escape and moves run past the quote; b follows after the
    // loop.
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace tavrin::support
