#include <gtest/gtest.h>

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
  EXPECT_EQ(to_pretty_json(journal).size(), 20u);
}

TEST(JsonWriter, CheckedWriterRefusesInvalidUtf8) {
  OrderedJson record;
  record["temporaryPath"] = std::string("/tmp/\xFF");
  EXPECT_FALSE(to_json_checked(record, true));
  EXPECT_EQ(to_compact_json(record), "{\"temporaryPath\":\"/tmp/\xEF\xBF\xBD\"}");
  record["temporaryPath"] = "/tmp/ok";
  EXPECT_EQ(to_json_checked(record, false).value(), R"({"temporaryPath":"/tmp/ok"})");
}

}  // namespace
