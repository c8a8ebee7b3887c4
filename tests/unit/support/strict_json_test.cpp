#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = tavrin::support::json;
using namespace std::string_literals;

namespace {

// Shaped like the save recovery journal: every field required.
struct Record {
  std::string token;
  std::string temporaryPath;
  std::uint64_t createdAtMillis = 0;
  std::uint64_t lastActivityMillis = 0;
};
struct Journal {
  std::vector<Record> sessions;
};

const json::Schema<Journal>& journal_schema() {
  static const auto schema = [] {
    const auto record = json::StructSchema<Record>("SaveRecoveryRecord")
                            .field("token", &Record::token)
                            .field("temporaryPath", &Record::temporaryPath)
                            .field("createdAtMillis", &Record::createdAtMillis)
                            .field("lastActivityMillis", &Record::lastActivityMillis)
                            .schema();
    return json::StructSchema<Journal>("SaveRecoveryJournal")
        .field("sessions", &Journal::sessions, json::vector_of(record))
        .schema();
  }();
  return schema;
}

// Shaped like the Zotero API records: every field defaulted when absent.
struct Creator {
  std::string firstName, lastName, name;
};
struct Data {
  std::string itemType, title;
  std::vector<Creator> creators;
  std::vector<std::string> collections;
  nlohmann::json parentCollection;
};
struct ApiObject {
  std::string key;
  std::uint64_t version = 0;
  Data data;
};

const json::Schema<ApiObject>& object_schema() {
  static const auto schema = [] {
    using json::Missing;
    const auto creator = json::StructSchema<Creator>("ZoteroCreator", Missing::keep_default)
                             .field("firstName", &Creator::firstName)
                             .field("lastName", &Creator::lastName)
                             .field("name", &Creator::name)
                             .schema();
    const auto data = json::StructSchema<Data>("ZoteroApiData", Missing::keep_default)
                          .field("itemType", &Data::itemType)
                          .field("title", &Data::title)
                          .field("creators", &Data::creators, json::vector_of(creator))
                          .field("collections", &Data::collections)
                          .field("parentCollection", &Data::parentCollection)
                          .schema();
    return json::StructSchema<ApiObject>("ZoteroApiObject", Missing::keep_default)
        .field("key", &ApiObject::key)
        .field("version", &ApiObject::version)
        .field("data", &ApiObject::data, data)
        .schema();
  }();
  return schema;
}

const std::string kRecord =
    R"({"token":"save-1","temporaryPath":"/t/.a","createdAtMillis":5,"lastActivityMillis":7})";

struct Case {
  const char* name;
  std::string text;
  std::string error;  // empty: the read succeeds
};

class JournalReader : public ::testing::TestWithParam<Case> {};

TEST_P(JournalReader, AcceptsOrDescribesTheFirstFault) {
  const auto& c = GetParam();
  const auto r = json::read_json(c.text, journal_schema());
  if (c.error.empty()) {
    ASSERT_TRUE(r) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + "{\"a\":1}" + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Rules, JournalReader,
    ::testing::Values(
        Case{"object", R"({"sessions":[)" + kRecord + "]}", ""},
        Case{"white_space_around", " \t\r\n{\"sessions\":[]}\n ", ""},
        Case{"record_as_array", R"({"sessions":[["t","/p",1,2]]})", ""},
        Case{"journal_as_array", R"([[["t","/p",1,2]]])", ""},
        Case{"largest_u64", R"({"sessions":[["t","/p",18446744073709551615,0]]})", ""},
        Case{"unknown_members_any_depth",
             R"({"x":{"y":[1,{"z":null}]},"sessions":[{"q":[[]],"token":"t","temporaryPath":"p",)"
             R"("createdAtMillis":1,"lastActivityMillis":2,"q":"again"}],"x":3})",
             ""},
        Case{"deep_nesting_in_dropped_member", "{\"drop\":" + nested(100000) + ",\"sessions\":[]}",
             ""},
        Case{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Case{"byte_order_mark", "\xEF\xBB\xBF{\"sessions\":[]}",
             "expected value at line 1 column 1"},
        Case{"trailing_text", R"({"sessions":[]} x)", "trailing characters at line 1 column 17"},
        Case{"second_value", R"({"sessions":[]}{})", "trailing characters at line 1 column 16"},
        // The text is read by its length: a NUL byte ends nothing.
        Case{"nul_after_value", "{\"sessions\":[]}\0junk"s,
             "trailing characters at line 1 column 16"},
        Case{"nul_last", "{\"sessions\":[]}\n\0"s, "trailing characters at line 2 column 1"},
        Case{"nul_before_value", "\0{\"sessions\":[]}"s, "expected value at line 1 column 1"},
        Case{"nul_between_tokens", "{\"sessions\":[]\0}"s, "expected value at line 1 column 15"},
        Case{"nul_inside_string", "{\"sessions\":[],\"x\":\"a\0b\"}"s,
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
             "22"},
        Case{"escaped_nul_inside_string", R"({"sessions":[],"x":"a\u0000b"})", ""},
        Case{"missing_member",
             R"({"sessions":[{"token":"t","temporaryPath":"p","createdAtMillis":1}]})",
             "missing field `lastActivityMillis` at line 1 column 66"},
        Case{"missing_sessions", "{}", "missing field `sessions` at line 1 column 2"},
        Case{"duplicate_member", R"({"sessions":[],"sessions":[]})",
             "duplicate field `sessions` at line 1 column 25"},
        Case{"null_sessions", R"({"sessions":null})",
             "invalid type: null, expected a sequence at line 1 column 16"},
        Case{"negative", R"({"sessions":[["t","p",-1,0]]})",
             "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        Case{"negative_zero", R"({"sessions":[["t","p",-0,0]]})",
             "invalid type: floating point `-0.0`, expected u64 at line 1 column 24"},
        Case{"fraction", R"({"sessions":[["t","p",1.5,0]]})",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
        Case{"whole_fraction", R"({"sessions":[["t","p",1.0,0]]})",
             "invalid type: floating point `1.0`, expected u64 at line 1 column 25"},
        Case{"exponent", R"({"sessions":[["t","p",1e3,0]]})",
             "invalid type: floating point `1000.0`, expected u64 at line 1 column 25"},
        Case{"beyond_u64", R"({"sessions":[["t","p",18446744073709551616,0]]})",
             "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
             "42"},
        Case{"number_for_text", R"({"sessions":[[5,"p",1,0]]})",
             "invalid type: integer `5`, expected a string at line 1 column 15"},
        Case{"text_for_number", R"({"sessions":[["t","p","1",0]]})",
             "invalid type: string \"1\", expected u64 at line 1 column 25"},
        Case{"text_for_record", R"({"sessions":["x"]})",
             "invalid type: string \"x\", expected struct SaveRecoveryRecord at line 1 column 16"},
        Case{"number_for_journal", "5",
             "invalid type: integer `5`, expected struct SaveRecoveryJournal at line 1 column 1"},
        Case{"short_record_array", R"({"sessions":[["t","p",1]]})",
             "invalid length 3, expected struct SaveRecoveryRecord with 4 elements at line 1 "
             "column 24"},
        Case{"long_record_array", R"({"sessions":[["t","p",1,2,3]]})",
             "trailing characters at line 1 column 27"},
        Case{"empty_journal_array", "[]",
             "invalid length 0, expected struct SaveRecoveryJournal with 1 element at line 1 "
             "column 2"},
        Case{"broken_escape", R"({"sessions":[],"x":"\q"})", "invalid escape at line 1 column 22"},
        Case{"invalid_utf8", "{\"sessions\":[],\"x\":\"\xC3\x28\"}",
             "invalid unicode code point at line 1 column 22"},
        Case{"lone_surrogate_escape", R"({"sessions":[],"x":"\ud800"})",
             "lone leading surrogate in hex escape at line 1 column 27"},
        Case{"syntax_error_in_dropped_member", R"({"x":[1,],"sessions":[]})",
             "expected value at line 1 column 9"},
        Case{"unclosed", R"({"sessions":[)", "EOF while parsing a list at line 1 column 13"},
        Case{"unclosed_object", R"({"sessions":[{"token":"t")",
             "EOF while parsing an object at line 1 column 25"},
        Case{"unclosed_string", R"({"sessions":[],"x":"ab)",
             "EOF while parsing a string at line 1 column 22"},
        Case{"second_line", "{\n  \"sessions\": 3\n}",
             "invalid type: integer `3`, expected a sequence at line 2 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalReaderValues, KeepsRecordsInListOrderWithTheirValues) {
  const auto r = json::read_json(
      R"({"sessions":[)" + kRecord + R"(,["save-0","/p/\u00e9\n",18446744073709551615,0]]})",
      journal_schema());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->sessions.size(), 2u);
  EXPECT_EQ(r->sessions[0].token, "save-1");
  EXPECT_EQ(r->sessions[0].temporaryPath, "/t/.a");
  EXPECT_EQ(r->sessions[0].createdAtMillis, 5u);
  EXPECT_EQ(r->sessions[0].lastActivityMillis, 7u);
  EXPECT_EQ(r->sessions[1].temporaryPath, "/p/\xC3\xA9\n");
  EXPECT_EQ(r->sessions[1].createdAtMillis, UINT64_MAX);
}

TEST(ZoteroShapedReader, MissingMembersTakeDefaultsAndUnknownOnesAreDropped) {
  const auto empty = json::read_json("{}", object_schema());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->key, "");
  EXPECT_EQ(empty->version, 0u);
  EXPECT_TRUE(empty->data.parentCollection.is_null());
  EXPECT_TRUE(empty->data.creators.empty());

  const auto r = json::read_json(
      R"({"key":"K","extra":{"deep":[1,2,{"a":null}]},"version":3,"data":{"doi":"x",)"
      R"("title":"T","creators":[{"name":"N","more":1},["F","L"]],"collections":["C1"],)"
      R"("parentCollection":{"k":[true,1.5,-2,"s",null]},"unknown":[],"unknown":{}}})",
      object_schema());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->key, "K");
  EXPECT_EQ(r->version, 3u);
  EXPECT_EQ(r->data.title, "T");
  ASSERT_EQ(r->data.creators.size(), 2u);
  EXPECT_EQ(r->data.creators[0].name, "N");
  EXPECT_EQ(r->data.creators[1].firstName, "F");
  EXPECT_EQ(r->data.creators[1].lastName, "L");
  EXPECT_EQ(r->data.creators[1].name, "");
  EXPECT_EQ(r->data.collections, std::vector<std::string>{"C1"});
  EXPECT_EQ(r->data.parentCollection, nlohmann::json::parse(R"({"k":[true,1.5,-2,"s",null]})"));
}

TEST(ZoteroShapedReader, AnyValueFieldKeepsItsType) {
  for (const char* v : {"false", "\"ABCD1234\"", "null", "[]", "0"}) {
    const auto r =
        json::read_json(std::string(R"({"data":{"parentCollection":)") + v + "}}", object_schema());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->data.parentCollection, nlohmann::json::parse(v)) << v;
  }
}

TEST(ZoteroShapedReader, ArrayFormsFillFieldsInOrder) {
  const auto r = json::read_json(R"(["K",5])", object_schema());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->key, "K");
  EXPECT_EQ(r->version, 5u);
  EXPECT_TRUE(r->data.title.empty());
  EXPECT_FALSE(json::read_json(R"(["K",5,{},1])", object_schema()));
}

TEST(ZoteroShapedReader, StrictAboutForm) {
  const auto page = json::vector_of(object_schema());
  struct Bad {
    std::string text, error;
  };
  const std::vector<Bad> bad = {
      {R"([{"data":{"title":null}}])", "invalid type: null, expected a string at line 1 column 22"},
      {R"([{"data":{"creators":null}}])",
       "invalid type: null, expected a sequence at line 1 column 25"},
      {R"([{"data":{"collections":[1]}}])",
       "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"([{"version":"1"}])", "invalid type: string \"1\", expected u64 at line 1 column 15"},
      {R"([{"data":null}])",
       "invalid type: null, expected struct ZoteroApiData at line 1 column 13"},
      {R"([{"data":{"title":"a","title":"b"}}])", "duplicate field `title` at line 1 column 29"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([] [])", "trailing characters at line 1 column 4"},
      {R"([{"key":"a"},{"data":{"title":"x","dateModified":[}}])",
       "expected value at line 1 column 51"},
  };
  for (const auto& b : bad) {
    const auto r = json::read_json(b.text, page);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error) << b.text;
  }
  const auto ok = json::read_json("[]  \n", page);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
}

// The same rules on a value that is already parsed, as command arguments are.
struct Tooltip {
  double x = 0, y = 0;
  std::string title, notes;
};

TEST(ValueReader, DescribesFaultsWithoutPositions) {
  const auto tooltip = json::StructSchema<Tooltip>("DesktopToolbarTooltip")
                           .field("x", &Tooltip::x)
                           .field("y", &Tooltip::y)
                           .field("title", &Tooltip::title)
                           .field("notes", &Tooltip::notes)
                           .schema();
  const auto from_array =
      json::read_json_value(nlohmann::json::parse(R"([10,34,"t","n"])"), tooltip);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->x, 10.0);
  EXPECT_EQ(from_array->notes, "n");

  struct Bad {
    const char* value;
    const char* error;
  };
  for (const auto& b : std::vector<Bad>{
           {R"([1,2,"t"])",
            "invalid length 3, expected struct DesktopToolbarTooltip with 4 elements"},
           {R"([1,2,"t","n",5])", "invalid length 5, expected fewer elements in array"},
           {R"({})", "missing field `x`"},
           {R"({"x":"10","y":1,"title":"","notes":""})",
            "invalid type: string \"10\", expected f64"},
           {R"(true)", "invalid type: boolean `true`, expected struct DesktopToolbarTooltip"},
       }) {
    const auto r = json::read_json_value(nlohmann::json::parse(b.value), tooltip);
    ASSERT_FALSE(r) << b.value;
    EXPECT_EQ(r.error(), b.error) << b.value;
  }
}

TEST(ValueReader, UnsignedArguments) {
  const auto u64 = json::schema_for<std::uint64_t>();
  EXPECT_EQ(json::read_json_value(nlohmann::json(5), u64).value(), 5u);  // a signed 5
  EXPECT_EQ(json::read_json_value(nlohmann::json::parse("2.5"), u64).error(),
            "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(json::read_json_value(nlohmann::json::parse("-1"), u64).error(),
            "invalid value: integer `-1`, expected u64");
  const auto opt = json::read_json_value(nullptr, json::schema_for<std::optional<std::string>>());
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
}

TEST(Describe, ValuesAndFloats) {
  EXPECT_EQ(json::invalid_type_text(nlohmann::json::parse("2.5"), "u64"),
            "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(json::describe_json_value(nlohmann::json::parse(R"("a\"b\n")")),
            "string \"a\\\"b\\n\"");
  EXPECT_EQ(json::describe_json_value(nullptr), "null");
  EXPECT_EQ(json::describe_json_value(nlohmann::json::array()), "sequence");
  EXPECT_EQ(json::describe_json_value(nlohmann::json::object()), "map");
  EXPECT_EQ(json::describe_json_value(false), "boolean `false`");
  const std::vector<std::pair<double, const char*>> floats = {
      {0.0, "0.0"},         {-0.0, "-0.0"},
      {1.0, "1.0"},         {0.1, "0.1"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},   {0.00012, "0.00012"},
      {123.456, "123.456"}, {1.8446744073709552e19, "1.8446744073709552e19"}};
  for (const auto& [v, text] : floats) EXPECT_EQ(json::format_json_float(v), text) << text;
}

}  // namespace

namespace {

// Deep values are built and replayed without recursion, in both readers.
TEST(ZoteroShapedReader, DeepAnyValueIsKeptWithoutRecursion) {
  const std::size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const auto r = json::read_json(R"({"data":{"parentCollection":)" + deep + "}}", object_schema());
  ASSERT_TRUE(r) << r.error();
  const nlohmann::json* v = &r->data.parentCollection;
  std::size_t levels = 0;
  while (v->is_array() && !v->empty()) {
    v = &v->front();
    ++levels;
  }
  EXPECT_EQ(levels, depth - 1);
  // nlohmann's parser is iterative; its copy and dump are not, so the value is parsed here.
  const auto parsed = nlohmann::json::parse(R"({"data":{"parentCollection":)" + deep + "}}");
  const auto again = json::read_json_value(parsed, object_schema());
  ASSERT_TRUE(again) << again.error();
}

}  // namespace
