#include "zotero/library_listing.hpp"

#include "zotero/local_api.hpp"
#include "zotero/paper_order.hpp"

namespace tavrin::zotero {

using support::unexpected;

support::Expected<ZoteroLibrary> list_library(const ZoteroEndpoint& endpoint) {
  auto client = zotero_client(endpoint);
  if (!client) return unexpected(std::move(client).error());
  const ApiSession api{endpoint, *client};
  auto items = get_all_api_objects(api, kItemsPath);
  if (!items) return unexpected(std::move(items).error());
  auto attachments = get_all_api_objects(api, kAttachmentsPath);
  if (!attachments) return unexpected(std::move(attachments).error());
  auto collections = get_all_api_objects(api, kCollectionsPath);
  if (!collections) return unexpected(std::move(collections).error());

  ZoteroLibrary library;
  auto papers = build_papers(*items, *attachments);
  sort_papers(papers);
  library.papers = deduplicate_papers(std::move(papers));
  library.collections.reserve(collections->size());
  for (const auto& object : *collections)
    library.collections.push_back(collection_from_object(object));
  return library;
}

platform::InvokeReply list_zotero_papers(platform::App& app) {
  auto library = list_library(endpoint_of(app));
  if (!library) return platform::InvokeReply::error(std::move(library).error());
  return platform::InvokeReply::json(support::to_compact_json(to_json(*library)));
}

}  // namespace tavrin::zotero
