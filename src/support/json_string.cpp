#include "support/json_string.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::support {

std::string json_string(std::string_view text) {
  try {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "\"\"";
  }
}

}  // namespace tavrin::support
