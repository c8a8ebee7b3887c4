#pragma once
// Writing records whose key order is fixed: ordered_json keeps insertion order.
//
// Non-ASCII text is written unchanged as UTF-8. Invalid UTF-8 in a string is written as
// U+FFFD by the lossy writers; the checked writer refuses it instead, for records that
// must not silently change (a file path, say).
#include <string>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"

namespace tavrin::support {

using OrderedJson = nlohmann::ordered_json;

// No white space between tokens.
std::string to_compact_json(const OrderedJson& value);
std::string to_compact_json(const nlohmann::json& value);

// Members and elements on lines of their own, two spaces per level, no final line feed.
std::string to_pretty_json(const OrderedJson& value);

// As above, but invalid UTF-8 anywhere is an error with the writer's description.
Expected<std::string> to_json_checked(const OrderedJson& value, bool pretty);

}  // namespace tavrin::support
