/*
 * Checks how strings and whole records are written as JSON. String output is compared with fixed
 * literals and with nlohmann's writer, and records go through compact, indented and checked forms,
 * which differ in layout and in how they treat invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/json_string.hpp"
#include "support/json_writer.hpp"

using namespace tavrin::support;

namespace {

TEST(JsonString, EscapesExactlyQuotesBackslashAndControls) {
  struct Case {
    std::string in, out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"", R"("")"},
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
           {"\x7f/", "\"\x7f/\""},
           {"塔文 \xE2\x80\xA8\xE2\x80\xA9 😀", "\"塔文 \xE2\x80\xA8\xE2\x80\xA9 😀\""},
           {"a\xFF"
            "b",
            "\"a\xEF\xBF\xBD"
            "b\""},  // invalid UTF-8 becomes U+FFFD
       }) {
    EXPECT_EQ(json_string(in), out);
  }
}

// Texts mixing every class of character, invalid UTF-8 among them, give the general writer's
// literal, appended after what the answer holds already.
TEST(JsonString, AppendedLiteralIsTheGeneralWritersForAnyBytes) {
  // Pieces may join into something new: "\xc3" followed by "\x80" is a valid two-byte character,
  // though each alone is invalid and has to be replaced.
  const std::vector<std::string> pieces{"a",    "\"",           "\\",
                                        "\x01", "\x1f",         "\x7f",
                                        "/",    "\xc3\xa9",     "\u2028",
                                        "😀",    "\xed\xa0\x80", "\xff",
                                        "\x80", "\xc3",         std::string(1, '\0')};
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const auto length = random() % 8;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    // The text already in out must survive, which shows that the function appends and does not
    // overwrite.
    std::string out = "[1,";
    append_json_string(out, text);
    // The arguments ask for compact output, non-ASCII left unescaped, and U+FFFD in place of
    // invalid bytes.
    EXPECT_EQ(out, "[1," + nlohmann::json(text).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
}

TEST(JsonWriter, CompactKeepsKeyOrderAndNonAscii) {
  OrderedJson record;
  record["available"] = false;
  record["downloadedBytes"] = 0;
  record["errorCode"] = nullptr;
  record["notes"] = "说明 \"q\"\n";
  EXPECT_EQ(to_compact_json(record),
            R"({"available":false,"downloadedBytes":0,"errorCode":null,"notes":"说明 \"q\"\n"})");
}

TEST(JsonWriter, PrettyHasTwoSpaceIndentAndNoFinalLineFeed) {
  OrderedJson journal;
  journal["sessions"] = OrderedJson::array();
  EXPECT_EQ(to_pretty_json(journal), "{\n  \"sessions\": []\n}");
  // The exact length confirms there is no final line feed: 2 characters, then 16 for the indented
  // member, then 2.
  EXPECT_EQ(to_pretty_json(journal).size(), 20u);
}

// The same bad path is refused by the checked writer but written by the compact one with U+FFFD in
// place of the bad byte, so that output no longer names the original path.
TEST(JsonWriter, CheckedWriterRefusesInvalidUtf8) {
  OrderedJson record;
  record["temporaryPath"] = std::string("/tmp/\xFF");
  EXPECT_FALSE(to_json_checked(record, true));
  EXPECT_EQ(to_compact_json(record), "{\"temporaryPath\":\"/tmp/\xEF\xBF\xBD\"}");
  record["temporaryPath"] = "/tmp/ok";
  EXPECT_EQ(to_json_checked(record, false).value(), R"({"temporaryPath":"/tmp/ok"})");
}

}  // namespace
