#pragma once
#include <string>

namespace tavrin::e2e {

// Bytes as lower-case hex, so that any argument survives a JSON report.
inline std::string hex_bytes(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tavrin::e2e
