/*
 * Feeds JSON texts to the readers for one object, a page of objects and a creator, and compares
 * the records or the exact fault texts they give. The readers are lenient about what is absent or
 * unknown and strict about what they know: missing members take defaults, unknown ones are
 * dropped, and a known one of the wrong type fails the whole text. Records may come as objects or
 * as arrays in member order. The last test needs no JSON and checks how a creator's name is put
 * together for display.
 */
#include "zotero/api_records.hpp"

#include <gtest/gtest.h>

namespace tavrin::zotero {
namespace {

// Missing members, members that hold their default and an empty "data" must all give the same
// record. White space around the text is allowed.
TEST(ApiRecords, EmptyObjectGivesDefaults) {
  for (const char* body : {"{}", R"({"key":"","version":0})", " {\"data\":{}} \n"}) {
    const auto o = read_api_object(body);
    ASSERT_TRUE(o) << body << ": " << o.error();
    EXPECT_EQ(o->key, "");
    EXPECT_EQ(o->version, 0u);
    EXPECT_EQ(o->data.title, "");
    EXPECT_TRUE(o->data.creators.empty());
    EXPECT_TRUE(o->data.collections.empty());
    EXPECT_TRUE(o->data.parentCollection.is_null());
  }
}

// "links" stands twice on purpose: a repeated member is a fault only when it is a known one, as
// with `title` in the table of faults.
TEST(ApiRecords, UnknownMembersOfAnyShapeAreDropped) {
  const auto o = read_api_object(R"({"key":"K","library":{"a":[1,{"b":null}]},"meta":{},"links":1,
    "links":2,"version":7,"data":{"doi":"x","title":"T","relations":{"x":[true]},
    "creators":[{"firstName":"A","lastName":"B","creatorType":"author"}],"tags":[]}})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->key, "K");
  EXPECT_EQ(o->version, 7u);
  EXPECT_EQ(o->data.title, "T");
  EXPECT_EQ(o->data.DOI, "");  // "doi" is not "DOI"
  ASSERT_EQ(o->data.creators.size(), 1u);
  EXPECT_EQ(o->data.creators[0].firstName, "A");
  EXPECT_EQ(o->data.creators[0].name, "");
}

// The value is kept as JSON and not judged here, so even an array passes. Whoever uses it has to
// handle false, a key and anything else.
TEST(ApiRecords, ParentCollectionKeepsItsJsonValue) {
  EXPECT_EQ(read_api_object(R"({"data":{"parentCollection":false}})")->data.parentCollection,
            nlohmann::json(false));
  EXPECT_EQ(read_api_object(R"({"data":{"parentCollection":"ABCD1234"}})")->data.parentCollection,
            nlohmann::json("ABCD1234"));
  EXPECT_EQ(read_api_object(R"({"data":{"parentCollection":[1,{"a":2}]}})")->data.parentCollection,
            nlohmann::json::parse(R"([1,{"a":2}])"));
}

// The first number is 2^64 - 1, the largest that fits. One more is a fault; it neither wraps to 0
// nor is cut to the maximum.
TEST(ApiRecords, VersionRange) {
  const auto max = read_api_object(R"({"version":18446744073709551615})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->version, UINT64_MAX);
  EXPECT_FALSE(read_api_object(R"({"version":18446744073709551616})"));
}

// Columns count from 1 and mostly name the last character read. In the first row null fills
// columns 18 to 21, hence 21; the repeated `title` is reported at 38, where its second name ends.
// The outer "title":1 in that row is unknown at its level and so causes no fault.
TEST(ApiRecords, FaultsWithTheirTexts) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"data":{"title":null}})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"data":null})", "invalid type: null, expected struct ZoteroApiData at line 1 column 12"},
      {R"({"data":{"creators":[5]}})",
       "invalid type: integer `5`, expected struct ZoteroCreator at line 1 column 22"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 14"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"version":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {R"({"title":1,"data":{"title":"a","title":"b"}})",
       "duplicate field `title` at line 1 column 38"},
      {R"(["K",1,{},4])", "trailing characters at line 1 column 11"},
      {R"("K")", "invalid type: string \"K\", expected struct ZoteroApiObject at line 1 column 3"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto o = read_api_object(c.body);
    ASSERT_FALSE(o) << c.body;
    EXPECT_EQ(o.error(), c.error) << c.body;
  }
}

// Array elements are matched by position: key, version, data for an object and first name, last
// name, name for a creator. A short array leaves the rest at the defaults, and "data" may be an
// array inside an array.
TEST(ApiRecords, ArrayForms) {
  const auto o = read_api_object(R"(["K1", 3])");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->key, "K1");
  EXPECT_EQ(o->version, 3u);
  EXPECT_EQ(o->data.itemType, "");
  const auto c = read_creator(R"(["Ann","Example"])");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->firstName, "Ann");
  EXPECT_EQ(c->lastName, "Example");
  EXPECT_EQ(c->name, "");
  const auto d = read_api_object(R"(["K", 1, ["attachment", "", "T"]])");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->data.itemType, "attachment");
  EXPECT_EQ(d->data.title, "T");
}

// A page is read whole or not at all: one bad object rejects its good neighbours too. An empty
// array is a valid page, an empty text is not.
TEST(ApiRecords, Pages) {
  EXPECT_TRUE(read_api_page("[]")->empty());
  EXPECT_EQ(read_api_page(R"([{"key":"A"},{"key":"B"}])")->size(), 2u);
  EXPECT_FALSE(read_api_page(R"([{"key":"A"},{"data":{"date":null}}])"));
  EXPECT_FALSE(read_api_page(R"({"key":"A"})"));
  EXPECT_FALSE(read_api_page(""));
  EXPECT_FALSE(read_api_page("[] x"));
}

// The creators are given as first name, last name, whole name. A whole name that is not blank
// wins; otherwise the trimmed parts are joined, so " Ann " and " Example " give "Ann Example", and
// a single part gets no extra space.
TEST(CreatorDisplayName, Table) {
  struct Case {
    ZoteroCreator creator;
    const char* expected;
  } cases[] = {
      {{"", "", "  Study Group "}, "Study Group"},
      {{" Ann ", " Example ", ""}, "Ann Example"},
      {{"", "Sample", ""}, "Sample"},
      {{"Ann", "", ""}, "Ann"},
      {{" ", "\t", "\xE3\x80\x80"}, ""},  // ideographic space is white space too
      {{"Ann", "Example", "Whole Name"}, "Whole Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.creator.display_name(), c.expected);
}

}  // namespace
}  // namespace tavrin::zotero
