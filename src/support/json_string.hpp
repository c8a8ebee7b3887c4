#pragma once
// A text as a JSON string literal, for placing values into page scripts and answers.
#include <string>
#include <string_view>

namespace tavrin::support {

// Quotes the text; escapes '"' and '\\'; \b \t \n \f \r for those controls and \u00xx
// (lower-case hex) for the other controls below U+0020; everything else, "/", U+2028 and
// U+2029 included, stays as UTF-8. Invalid UTF-8 becomes U+FFFD. Should the writer fail
// all the same, the answer is the empty literal "\"\"".
std::string json_string(std::string_view text);

// The same literal, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavrin::support
