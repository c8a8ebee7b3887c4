/*
 * Compares a quick JSON reader with nlohmann's parser on the same texts. The reader lists an
 * object's members with each value still as raw text, counts an array's elements, or decodes one
 * string literal; the tests parse those raw values with nlohmann and compare the outcome. Both
 * sides must also agree on which texts to refuse, so most cases carry no expected result of their
 * own. Only the deep nesting test stands without the reference.
 */
#include "support/json_members.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::support::json {
namespace {

// nlohmann's own parser is the reference, except that it takes a NUL byte for the end of the text
// where the quick read, like every reader of the program, reads the text by its whole length.
nlohmann::json reference_of(const std::string& text) {
  if (text.find('\0') != std::string::npos) return nlohmann::json::value_t::discarded;
  // The last argument turns exceptions off, so bad text comes back as a discarded value that
  // callers must check before use.
  return nlohmann::json::parse(text, nullptr, false);
}

// The quick read must accept exactly what the reference accepts and see the same members.
void expect_same_as_nlohmann(const std::string& text) {
  SCOPED_TRACE(testing::Message() << "text: " << text.substr(0, 80));
  const auto reference = reference_of(text);
  const auto members = object_members(text);
  // This has to be an assertion that ends the helper, because a disagreement would leave nothing
  // sensible to compare below.
  ASSERT_EQ(members.has_value(), !reference.is_discarded() && reference.is_object());
  if (!members) return;
  nlohmann::json seen = nlohmann::json::object();
  // The list may hold a key twice, and assigning in order lets the later one win, as in the
  // reference: {"a":1,"a":2} ends as a = 2. Parsing m.value also proves that the raw slice is
  // complete JSON.
  for (const auto& m : *members) seen[m.key] = nlohmann::json::parse(m.value);
  EXPECT_EQ(seen, reference);
  for (const auto& [key, value] : reference.items()) {
    const Member* m = find_member(*members, key);
    ASSERT_NE(m, nullptr) << key;
    EXPECT_EQ(nlohmann::json::parse(m->value), value) << key;
  }
}

TEST(JsonMembers, AcceptsWhatNlohmannAcceptsAndSeesTheSameMembers) {
  // The pairs mark borders. A byte order mark is skipped only at the very start, so a space before
  // it spoils the text. 1e999 is refused because it overflows a double, while 1e-999 merely
  // becomes 0; likewise 400 nines are too large but 300 nines with a fraction still fit. Texts
  // with a NUL are built with explicit lengths, since they would otherwise be cut there. The last
  // two put a backslash and a truncated UTF-8 sequence behind long plain runs.
  const std::vector<std::string> texts = {
      // objects
      "{}",
      " \t\r\n{ } \n",
      "{\"a\":1}",
      "{\"a\":1,\"a\":2}",
      "\xEF\xBB\xBF{\"a\":true}",
      "\xEF\xBB\xBF {}",
      "{\"\":null}",
      "{\"a\":{\"b\":[1,{\"c\":\"d\"}],\"e\":[]},\"f\":{}}",
      "{\"token\":\"t\",\"chunkBase64\":\"QUJD\"}",
      "{\"a\" : [ 1 , 2 ] , \"b\" : \"x\" }",
      // not objects, or not JSON
      "",
      " ",
      "[]",
      "\"a\"",
      "1",
      "null",
      "{",
      "}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{,}",
      "{\"a\":1 \"b\":2}",
      "{a:1}",
      "{'a':1}",
      "{\"a\":1}}",
      "{\"a\":1} x",
      "{}{}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "{\"a\":[1,]}",
      "{\"a\":[,1]}",
      "{\"a\":[1 2]}",
      "{\"a\":{\"b\"}}",
      "{\"a\":{\"b\":1,}}",
      "{\"a\":tru}",
      "{\"a\":nul}",
      "{\"a\":falsey}",
      "{\"a\":True}",
      std::string("{\"a\":1}\0", 8),
      std::string("{\"a\":1} \0 junk", 14),
      std::string("\0{}", 3),
      std::string("{\"a\":1\0}", 9),
      // numbers
      "{\"n\":0}",
      "{\"n\":-0}",
      "{\"n\":-01}",
      "{\"n\":01}",
      "{\"n\":1.}",
      "{\"n\":.5}",
      "{\"n\":1.e5}",
      "{\"n\":1e}",
      "{\"n\":1e+}",
      "{\"n\":1E-7}",
      "{\"n\":-}",
      "{\"n\":+1}",
      "{\"n\":1e999}",
      "{\"n\":-1e999}",
      "{\"n\":1e-999}",
      "{\"n\":18446744073709551615}",
      "{\"n\":18446744073709551616}",
      "{\"n\":-9223372036854775809}",
      "{\"n\":123456789012345678901234567890}",
      "{\"n\":" + std::string(400, '9') + "}",
      "{\"n\":" + std::string(300, '9') + ".5}",
      "{\"n\":2.5,\"m\":[1e308,-2.25E+3]}",
      // strings and escapes
      "{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
      "{\"s\":\"\\u0041\\u00e9\\u4E2D\"}",
      "{\"s\":\"\\u0000\"}",
      "{\"s\":\"\\ud83d\\ude00\"}",
      "{\"s\":\"\\ud800\"}",
      "{\"s\":\"\\udc00\"}",
      "{\"s\":\"\\ud800\\u0041\"}",
      "{\"s\":\"\\ud800x\"}",
      "{\"s\":\"\\u12\"}",
      "{\"s\":\"\\u12G4\"}",
      "{\"s\":\"\\x\"}",
      "{\"s\":\"\\'\"}",
      "{\"s\":\"a\\\"}",
      "{\"s\":\"abc}",
      "{\"s\":\"tab\there\"}",
      "{\"s\":\"nl\nx\"}",
      "{\"s\":\"del\x7f\"}",
      "{\"s\":\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"}",
      "{\"s\":\"\xC3\"}",
      "{\"s\":\"\xC0\xAF\"}",
      "{\"s\":\"\xED\xA0\x80\"}",
      "{\"s\":\"\xF4\x90\x80\x80\"}",
      "{\"s\":\"\xFF\"}",
      "{\"s\":\"\x80\"}",
      "{\"s\":\"abcdefgh\xC3\xA9ijklmnop\\nqrstuvwx\"}",
      "{\"k\xC3\xA9y\":\"v\"}",
      "{\"\\u006b\":1,\"k\":2}",
      std::string("{\"s\":\"a\0b\"}", 11),
      "{\"s\":\"" + std::string(1000, 'A') + "\\\\" + std::string(13, 'B') + "\"}",
      "{\"s\":\"" + std::string(1001, 'A') + "\xE2\x82\"}",
  };
  for (const auto& text : texts) expect_same_as_nlohmann(text);
}

TEST(JsonMembers, ArrayLengthsAsNlohmannCountsThem) {
  const std::vector<std::string> texts = {
      "[]",
      " [ ] ",
      "[1]",
      "[1,\"a\",{\"b\":[2,3]},[],null]",
      "\xEF\xBB\xBF[true]",
      "[1,]",
      "[,]",
      "[1 2]",
      "[",
      "]",
      "{}",
      "\"[]\"",
      "[1e999]",
      "[\"\\ud800\"]",
      "[] []",
      std::string("[1]\0x", 5),
  };
  // Only top-level elements count, so [1,"a",{"b":[2,3]},[],null] has 5. The contents are still
  // checked in full: an overflowing number or a lone surrogate makes the whole array invalid.
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto reference = reference_of(text);
    const auto length = array_length(text);
    ASSERT_EQ(length.has_value(), !reference.is_discarded() && reference.is_array());
    if (length) {
      EXPECT_EQ(*length, reference.size());
    }
  }
}

TEST(JsonMembers, ADeepValueCostsNoStack) {
  // A reader that called itself for each bracket would need 150000 nested calls here and could
  // exhaust the stack.
  const std::size_t depth = 150000;
  std::string deep =
      "{\"ignored\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"token\":\"t\"}";
  const auto members = object_members(deep);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  // The value spans 150000 opening and as many closing brackets, 300000 characters in all. Index 0
  // relies on members being listed in text order.
  EXPECT_EQ(members->at(0).value.size(), 2 * depth);
  // Unclosed nesting of the same depth must be refused, not just survived.
  EXPECT_FALSE(object_members("{\"a\":" + std::string(depth, '[') + "}"));
}

TEST(JsonMembers, StringLiteralsDecodeAsNlohmannDecodesThem) {
  const std::vector<std::string> literals = {
      "\"\"",
      "\"plain\"",
      "\"\\u00e9\\n\\ud83d\\ude00\"",
      "\"caf\xC3\xA9\"",
      "\"" + std::string(4099, 'x') + "\"",
      "\"a\"b",
      "\"a",
      "a\"",
      "\"\\ud800\"",
      "",
      " \"a\"",
  };
  for (const auto& literal : literals) {
    SCOPED_TRACE(literal.substr(0, 40));
    const auto reference = nlohmann::json::parse(literal, nullptr, false);
    // The reference tolerates white space around a value, but a literal must begin and end with
    // its quotes, hence the two extra checks. They come last because front and back may not be
    // called on an empty string, which the discarded test has already ruled out.
    const bool valid = !reference.is_discarded() && reference.is_string() &&
                       literal.front() == '"' && literal.back() == '"';
    const auto value = string_literal_value(literal);
    ASSERT_EQ(value.has_value(), valid);
    if (value) {
      EXPECT_EQ(*value, reference.get<std::string>());
    }
  }
}

}  // namespace
}  // namespace tavrin::support::json
