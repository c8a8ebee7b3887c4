#pragma once
// What the fuzz targets share: checks that stop the run, and the input seen as text or parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::fuzzing {

// A failed check aborts, so that libFuzzer keeps the input as a crash; `what` says which.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// nlohmann's reading of a text as the program's readers take it, by its whole length: a text
// holding a NUL byte, which that parser takes for the end of its input, is no JSON.
inline nlohmann::json parse_whole_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(text, nullptr, false);
}

// The input cut at its first `count - 1` bytes 0xFF, a byte that UTF-8 text never holds; parts
// the input does not reach are empty.
inline std::vector<std::string_view> split_parts(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t cut = input.find('\xFF');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  parts.resize(count);
  return parts;
}

}  // namespace tavrin::fuzzing
