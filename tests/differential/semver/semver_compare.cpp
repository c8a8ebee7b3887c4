// Reads "A B" per line and prints how A orders against B: -1, 0 or 1 by precedence and
// "b-1", "b0" or "b1" with the build tie-break; "invalid" when either does not parse.
#include <iostream>
#include <string>

#include "support/semver.hpp"

int main() {
  using tavrin::support::SemVer;
  std::string a, b;
  while (std::cin >> a >> b) {
    const auto va = SemVer::parse(a);
    const auto vb = SemVer::parse(b);
    if (!va || !vb) {
      std::cout << "invalid\n";
      continue;
    }
    auto sign = [](std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; };
    std::cout << sign(tavrin::support::compare_precedence(*va, *vb)) << " b" << sign(*va <=> *vb)
              << ' ' << va->to_string() << '\n';
  }
}
