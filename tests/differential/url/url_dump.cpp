// Reads JSON lines {"input": text, "base": text or null} and answers, line for line,
// {"href", "origin", "failure", "error"} as this program's URL parser sees them.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/url.hpp"

namespace url = tavrin::support::url;

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto in = nlohmann::json::parse(line);
    nlohmann::json out = nlohmann::json::object();
    std::optional<url::Url> base;
    bool failed = false;
    std::string error;
    if (in.contains("base") && in["base"].is_string()) {
      auto parsed = url::parse_url(in["base"].get<std::string>());
      if (parsed) {
        base = std::move(*parsed);
      } else {
        failed = true;
        error = "base: " + parsed.error();
      }
    }
    if (!failed) {
      auto parsed = url::parse_url(in["input"].get<std::string>(), base ? &*base : nullptr);
      if (parsed) {
        out["href"] = std::string(parsed->href());
        out["origin"] = parsed->origin().serialize();
      } else {
        failed = true;
        error = parsed.error();
      }
    }
    out["failure"] = failed;
    if (failed) out["error"] = error;
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
}
