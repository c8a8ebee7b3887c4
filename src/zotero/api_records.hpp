#pragma once
// The objects of Zotero's local interface: lenient about absent members, strict about form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"

namespace tavrin::zotero {

struct ZoteroCreator {
  std::string firstName;
  std::string lastName;
  std::string name;

  // The name as shown: "name" trimmed, else "firstName lastName" trimmed.
  std::string display_name() const;
};

struct ZoteroApiData {
  std::string itemType;
  std::string name;
  std::string title;
  std::vector<ZoteroCreator> creators;
  std::string date;
  std::string DOI;
  std::string abstractNote;
  std::string publicationTitle;
  std::vector<std::string> collections;
  std::string parentItem;
  nlohmann::json parentCollection;  // kept as sent: a key, false, null, ...
  std::string contentType;
  std::string filename;
  std::string dateModified;
};

struct ZoteroApiObject {
  std::string key;
  std::uint64_t version = 0;
  ZoteroApiData data;
};

// Exactly one JSON value of the kind, with JSON white space around it. The fault text is the
// reader's own and never reaches the page.
support::Expected<std::vector<ZoteroApiObject>> read_api_page(std::string_view body);
support::Expected<ZoteroApiObject> read_api_object(std::string_view body);
support::Expected<ZoteroCreator> read_creator(std::string_view body);

}  // namespace tavrin::zotero
