#pragma once
// Shell-style patterns for window labels: "*" any run, "?" one character, "[...]" a class
// with ranges and "!" or "^" negation. Always the whole label, case-sensitive, by code
// point. Compile once, match many.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.hpp"

namespace tavrin::support {

class GlobPattern {
 public:
  // Fails on an unclosed "[" or a reversed range such as "[z-a]".
  static Expected<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind { literal, any_one, any_run, set };
  struct Token {
    Kind kind = Kind::literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  bool token_matches(const Token& t, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace tavrin::support
