/*
 * Reads the whole Zotero library through its local interface and answers it as JSON. Three
 * listings run one after another, each passing its objects to a LibraryBuilder as they arrive, and
 * finish() then makes the sorted and folded library. The first failure ends the call with its
 * message, and nothing partial is returned.
 */
#include "zotero/library_listing.hpp"

#include "zotero/local_api.hpp"

namespace tavrin::zotero {

using support::unexpected;

platform::Task<support::Expected<ZoteroLibrary>> list_library(platform::Runtime& runtime,
                                                              ZoteroEndpoint endpoint) {
  auto client = zotero_client(endpoint);
  if (!client) co_return unexpected(std::move(client).error());
  const ApiSession api{endpoint, *client, runtime};
  // Each object goes into the library as it is read; no listing is kept whole.
  LibraryBuilder builder;
  // Items must come before attachments: add_attachment looks for the parent among the items added
  // so far, and one it does not find turns the attachment into a standalone paper.
  const std::pair<std::string_view, void (LibraryBuilder::*)(ZoteroApiObject)> listings[] = {
      {kItemsPath, &LibraryBuilder::add_item},
      {kAttachmentsPath, &LibraryBuilder::add_attachment},
      {kCollectionsPath, &LibraryBuilder::add_collection},
  };
  for (const auto& listing : listings) {
    const auto add = listing.second;  // not a structured binding: clang 14 cannot capture one
    auto listed = co_await for_each_api_object(
        api, std::string(listing.first),
        [&builder, add](ZoteroApiObject&& object) { (builder.*add)(std::move(object)); });
    if (!listed) co_return unexpected(std::move(listed).error());
  }
  co_return builder.finish();
}

platform::Task<platform::InvokeReply> list_zotero_papers(platform::App& app) {
  auto library = co_await list_library(app.runtime(), endpoint_of(app));
  if (!library) co_return platform::InvokeReply::error(std::move(library).error());
  co_return platform::InvokeReply::json(library_json(*library));
}

}  // namespace tavrin::zotero
