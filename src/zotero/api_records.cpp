/*
 * Turns JSON text from Zotero's local interface into plain records. Each record type has a schema
 * tying JSON member names to struct fields, and the schemas nest as the records do: creators
 * inside data, data inside an object. The read functions hand the body and a schema to the strict
 * JSON reader and pass its result or error straight back.
 */
#include "zotero/api_records.hpp"

#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace tavrin::zotero {

namespace json = support::json;
using json::Missing;

namespace {

json::Schema<ZoteroCreator> creator_schema() {
  return json::StructSchema<ZoteroCreator>("ZoteroCreator", Missing::keep_default)
      .field("firstName", &ZoteroCreator::firstName)
      .field("lastName", &ZoteroCreator::lastName)
      .field("name", &ZoteroCreator::name)
      .schema();
}

json::Schema<ZoteroApiData> data_schema() {
  using D = ZoteroApiData;
  // With keep_default an absent member leaves the field as the struct initialises it, so an item
  // sent without "DOI" reads with an empty DOI.
  return json::StructSchema<D>("ZoteroApiData", Missing::keep_default)
      .field("itemType", &D::itemType)
      .field("name", &D::name)
      .field("title", &D::title)
      .field("creators", &D::creators, json::vector_of(creator_schema()))
      .field("date", &D::date)
      .field("DOI", &D::DOI)
      .field("abstractNote", &D::abstractNote)
      .field("publicationTitle", &D::publicationTitle)
      .field("collections", &D::collections)
      .field("parentItem", &D::parentItem)
      .field("parentCollection", &D::parentCollection)
      .field("contentType", &D::contentType)
      .field("filename", &D::filename)
      .field("dateModified", &D::dateModified)
      .schema();
}

const json::Schema<ZoteroApiObject>& object_schema() {
  // Built on first call and then shared by the page and single-object readers, so both accept the
  // same form.
  static const auto schema =
      json::StructSchema<ZoteroApiObject>("ZoteroApiObject", Missing::keep_default)
          .field("key", &ZoteroApiObject::key)
          .field("version", &ZoteroApiObject::version)
          .field("data", &ZoteroApiObject::data, data_schema())
          .schema();
  return schema;
}

}  // namespace

std::string ZoteroCreator::display_name() const {
  const auto whole = support::trim_white_space(name);
  // A name of white space alone counts as absent and falls through to the two-part form.
  if (!whole.empty()) return std::string(whole);
  std::string joined(support::trim_white_space(firstName));
  joined += ' ';
  joined += support::trim_white_space(lastName);
  // Drops the joining space when a part is empty: "A" and "" join to "A " and give "A"; two empty
  // parts give "".
  return std::string(support::trim_white_space(joined));
}

support::Expected<std::vector<ZoteroApiObject>> read_api_page(std::string_view body) {
  static const auto page = json::vector_of(object_schema());
  return json::read_json(body, page);
}

support::Expected<ZoteroApiObject> read_api_object(std::string_view body) {
  return json::read_json(body, object_schema());
}

support::Expected<ZoteroCreator> read_creator(std::string_view body) {
  static const auto schema = creator_schema();
  return json::read_json(body, schema);
}

}  // namespace tavrin::zotero
