// The strict reader on arbitrary bytes: it must never crash, leak or recurse, and a text
// it reads as "any value" must be exactly what a plain JSON parser accepts (less a BOM, and
// less a text holding a NUL byte, which that parser takes for the end of its input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/strict_json.hpp"

namespace json = tavrin::support::json;

namespace {

struct Record {
  std::string token;
  std::string path;
  std::uint64_t created = 0;
  std::uint64_t last = 0;
};
struct Journal {
  std::vector<Record> sessions;
};
struct Creator {
  std::string first, last, name;
};
struct Data {
  std::string title;
  std::vector<Creator> creators;
  std::vector<std::string> collections;
  nlohmann::json parent;
  std::optional<bool> flag;
  double x = 0;
};
struct Object {
  std::string key;
  std::uint64_t version = 0;
  Data data;
};

const json::Schema<Journal>& journal() {
  static const auto s = [] {
    const auto rec = json::StructSchema<Record>("SaveRecoveryRecord")
                         .field("token", &Record::token)
                         .field("temporaryPath", &Record::path)
                         .field("createdAtMillis", &Record::created)
                         .field("lastActivityMillis", &Record::last)
                         .schema();
    return json::StructSchema<Journal>("SaveRecoveryJournal")
        .field("sessions", &Journal::sessions, json::vector_of(rec))
        .schema();
  }();
  return s;
}

const json::Schema<std::vector<Object>>& listing() {
  static const auto s = [] {
    using json::Missing;
    const auto creator = json::StructSchema<Creator>("ZoteroCreator", Missing::keep_default)
                             .field("firstName", &Creator::first)
                             .field("lastName", &Creator::last)
                             .field("name", &Creator::name)
                             .schema();
    const auto data = json::StructSchema<Data>("ZoteroApiData", Missing::keep_default)
                          .field("title", &Data::title)
                          .field("creators", &Data::creators, json::vector_of(creator))
                          .field("collections", &Data::collections)
                          .field("parentCollection", &Data::parent)
                          .field("flag", &Data::flag)
                          .field("x", &Data::x)
                          .schema();
    return json::vector_of(json::StructSchema<Object>("ZoteroApiObject", Missing::keep_default)
                               .field("key", &Object::key)
                               .field("version", &Object::version)
                               .field("data", &Object::data, data)
                               .schema());
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::read_json(text, journal());
  (void)json::read_json(text, listing());

  const auto any = json::read_json(text, json::schema_for<nlohmann::json>());
  const bool plain = !text.starts_with("\xEF\xBB\xBF") &&
                     text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
  if (any.has_value() != plain) std::abort();
  if (any) {
    // The value read back through the value reader gives the same outcome.
    (void)json::read_json_value(*any, listing());
    if (nlohmann::json::parse(text) != *any) std::abort();
  }
  return 0;
}
