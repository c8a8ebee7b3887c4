#pragma once
// The wording of the strict JSON reader's fault descriptions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::support::json::detail {

std::string describe_string(std::string_view s);  // string "a\nb"
std::string describe_signed(std::int64_t v);      // integer `-1`
std::string describe_unsigned(std::uint64_t v);   // integer `1`
std::string describe_float(double v);             // floating point `2.5`
std::string describe_bool(bool v);                // boolean `true`

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

enum class OpenContainer { none, object, array };

// The description of a syntax fault that the parser reported with `what` (its exception
// text) after reading `last_token`, inside `innermost`.
std::string syntax_fault(std::string_view what, std::string_view last_token,
                         OpenContainer innermost);

// " at line L column C" for a fault after `offset` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace tavrin::support::json::detail
