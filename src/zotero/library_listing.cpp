#include "zotero/library_listing.hpp"

#include "zotero/local_api.hpp"
#include "zotero/paper_order.hpp"

namespace tavrin::zotero {

using support::unexpected;

platform::Task<support::Expected<ZoteroLibrary>> list_library(platform::Runtime& runtime,
                                                              ZoteroEndpoint endpoint) {
  auto client = zotero_client(endpoint);
  if (!client) co_return unexpected(std::move(client).error());
  const ApiSession api{endpoint, *client, runtime};
  auto items = co_await get_all_api_objects(api, std::string(kItemsPath));
  if (!items) co_return unexpected(std::move(items).error());
  auto attachments = co_await get_all_api_objects(api, std::string(kAttachmentsPath));
  if (!attachments) co_return unexpected(std::move(attachments).error());
  auto collections = co_await get_all_api_objects(api, std::string(kCollectionsPath));
  if (!collections) co_return unexpected(std::move(collections).error());

  ZoteroLibrary library;
  auto papers = build_papers(*items, *attachments);
  sort_papers(papers);
  library.papers = deduplicate_papers(std::move(papers));
  library.collections.reserve(collections->size());
  for (const auto& object : *collections)
    library.collections.push_back(collection_from_object(object));
  co_return library;
}

platform::Task<platform::InvokeReply> list_zotero_papers(platform::App& app) {
  auto library = co_await list_library(app.runtime(), endpoint_of(app));
  if (!library) co_return platform::InvokeReply::error(std::move(library).error());
  co_return platform::InvokeReply::json(support::to_compact_json(to_json(*library)));
}

}  // namespace tavrin::zotero
