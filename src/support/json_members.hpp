#pragma once
// A quick read of a JSON text's outline: one object's members, each key decoded and each value
// left as its text, so that a caller decodes only the members it needs (a save chunk carries most
// of a megabyte in one string; building a document of it costs more than the chunk's own write),
// or the length of one array (a listing asks for its next page before reading this one).
//
// The whole text is checked by the grammar nlohmann's parser accepts: RFC 8259, a leading
// byte-order mark allowed, strings in well-formed UTF-8 with paired surrogate escapes, and no
// number that overflows a double; the text is read by its whole length, a NUL byte being no end.
// Depth costs memory only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::support::json {

struct Member {
  std::string key;
  std::string_view value;  // the value's text, within the scanned text
};

// The members in text order (a repeated key appears each time), or nothing when the text is not
// exactly one valid JSON value or that value is not an object.
std::optional<std::vector<Member>> object_members(std::string_view text);

// The number of elements of one JSON array text, or nothing when the text is not exactly one
// valid JSON value or that value is not an array.
std::optional<std::size_t> array_length(std::string_view text);

// The value of the member last named `key`, as nlohmann's parser would keep it.
const Member* find_member(const std::vector<Member>& members, std::string_view key);

// The text a JSON string literal (quotes included) stands for; nothing when it is not exactly one
// valid string literal.
std::optional<std::string> string_literal_value(std::string_view literal);

}  // namespace tavrin::support::json
