#pragma once
// Requests to Zotero's local interface and the user-facing texts of their failures.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.hpp"
#include "support/expected.hpp"
#include "zotero/api_records.hpp"
#include "zotero/http_client.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

inline constexpr std::size_t kPageSize = 100;
// Generous bounds, so that a misbehaving server on the port cannot exhaust memory or keep a
// listing going for ever.
inline constexpr std::size_t kPageBodyCap = std::size_t{256} << 20;
inline constexpr std::size_t kFileUrlBodyCap = std::size_t{64} << 10;
inline constexpr std::size_t kMaxListingObjects = 1'000'000;

inline constexpr std::string_view kItemsPath =
    "/users/0/items?format=json&include=data&itemType=-attachment&sort=dateModified&direction=desc";
inline constexpr std::string_view kAttachmentsPath =
    "/users/0/items?format=json&include=data&itemType=attachment&sort=dateModified&direction=desc";
inline constexpr std::string_view kCollectionsPath =
    "/users/0/collections?format=json&include=data&sort=title&direction=asc";

inline constexpr std::string_view kApiVersionHeader = "Zotero-API-Version: 3";

// One client per command call, on the endpoint's settings.
support::Expected<HttpClient> zotero_client(const ZoteroEndpoint& endpoint);

// The context every request of one command call shares. The requests are awaited: each one waits
// for Zotero on the run time's blocking pool while the command's task is suspended.
struct ApiSession {
  const ZoteroEndpoint& endpoint;
  const HttpClient& client;
  platform::Runtime& runtime;
};

// One request through the session's client, awaited on the blocking pool.
platform::Task<support::Expected<HttpResponse, HttpError>> send_request(const ApiSession& api,
                                                                        std::string url,
                                                                        RequestOptions options);

// A usable answer (status 200-299) with its body as far as it came, or the message.
platform::Task<support::Expected<HttpResponse>> get_api(const ApiSession& api, std::string path,
                                                        std::size_t body_cap = kPageBodyCap);

platform::Task<support::Expected<ZoteroApiObject>> get_api_object(const ApiSession& api,
                                                                  std::string path);

// Every object of a paged listing, in order, handed to `take` page by page. `take` runs on a
// thread of the listing's own while the next page is fetched, one page after another; a page
// that cannot be read whole hands it nothing.
platform::Task<support::Status> for_each_api_object(
    const ApiSession& api, std::string path, const std::function<void(ZoteroApiObject&&)>& take);

platform::Task<support::Expected<std::vector<ZoteroApiObject>>> get_all_api_objects(
    const ApiSession& api, std::string path);

// The local path of an attachment's file, or the message.
platform::Task<support::Expected<std::string>> attachment_path(const ApiSession& api,
                                                               std::string attachment_key);

}  // namespace tavrin::zotero
