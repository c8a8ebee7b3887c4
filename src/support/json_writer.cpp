/*
 * Serialises nlohmann values with dump, where an indent of -1 keeps the text on one line and the
 * error handler settles what invalid UTF-8 does.
 */
#include "support/json_writer.hpp"

namespace tavrin::support {

std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Expected<std::string> to_json_checked(const OrderedJson& value, bool pretty) {
  // The strict handler throws on invalid UTF-8; catching it here hands the caller an error value
  // instead.
  try {
    return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace tavrin::support
