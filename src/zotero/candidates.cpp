// Reading the page's candidates for matching.
#include "support/strict_json.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

// Missing::fail makes all three members required, unlike the Zotero records, which keep defaults.
// One candidate without "sha1" therefore fails the whole list, and the caller gets an error
// instead of a shorter list.
support::Expected<std::vector<TavrinPaperHash>> read_candidates(const nlohmann::json& value) {
  namespace json = support::json;
  static const auto schema =
      json::vector_of(json::StructSchema<TavrinPaperHash>("TavrinPaperHash", json::Missing::fail)
                          .field("paperId", &TavrinPaperHash::paperId)
                          .field("md5", &TavrinPaperHash::md5)
                          .field("sha1", &TavrinPaperHash::sha1)
                          .schema());
  return json::read_json_value(value, schema);
}

}  // namespace tavrin::zotero
