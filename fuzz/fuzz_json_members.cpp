// The quick outline read on arbitrary bytes: it must accept exactly the texts nlohmann's parser
// reads as an object or an array (none that holds a NUL byte, which that parser takes for the end
// of its input), see the same members or length, and decode each string member as nlohmann does.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzzing.hpp"
#include "support/json_members.hpp"

namespace json = tavrin::support::json;
using tavrin::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(tavrin::fuzzing::text_of(data, size));
  const auto reference = tavrin::fuzzing::parse_whole_text(text);
  const auto length = json::array_length(text);
  const bool array = !reference.is_discarded() && reference.is_array();
  require(length.has_value() == array && (!array || *length == reference.size()),
          "counts an array as nlohmann reads it");
  const auto members = json::object_members(text);
  require(members.has_value() == (!reference.is_discarded() && reference.is_object()),
          "accepts what nlohmann accepts as an object");
  if (!members) return 0;
  for (const auto& [key, value] : reference.items()) {
    const json::Member* member = json::find_member(*members, key);
    require(member != nullptr, "every member is seen");
    const auto read = nlohmann::json::parse(member->value, nullptr, false);
    require(read == value, "a member's text is its value");
    if (value.is_string()) {
      const auto decoded = json::string_literal_value(member->value);
      require(decoded && *decoded == value.get<std::string>(), "a string decodes the same");
    }
  }
  return 0;
}
