/*
 * Sends GET requests to Zotero's local interface and turns the answers into objects, a path or
 * user-facing failure texts. Single requests go through get_api, which runs the blocking client
 * call on the runtime's pool and checks the status. A listing runs list_pages as one blocking job
 * instead, fetching the next page while a PageReader parses the one before. A body that broke off
 * is reported in body_error beside a usable status, so callers test it before they parse.
 */
#include "zotero/local_api.hpp"

#include <optional>

#include "support/json_members.hpp"
#include "support/text.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/page_reader.hpp"

namespace tavrin::zotero {

using support::Expected;
using support::unexpected;

ZoteroEndpoint endpoint_of(const platform::App& app) {
  if (const auto registered = app.state<ZoteroEndpoint>()) return *registered;
  return ZoteroEndpoint{};
}

Expected<HttpClient> zotero_client(const ZoteroEndpoint& endpoint) {
  ClientSettings settings;
  settings.connect_timeout = endpoint.connect_timeout;
  settings.total_timeout = endpoint.total_timeout;
  auto client = HttpClient::create(settings);
  if (!client) return unexpected("无法初始化 Zotero 连接：" + client.error());
  return std::move(*client);
}

platform::Task<Expected<HttpResponse, HttpError>> send_request(const ApiSession& api,
                                                               std::string url,
                                                               RequestOptions options) {
  // The lambda may refer to url and options because the coroutine's frame holds them until the
  // await ends. api is itself a reference, so the caller keeps the session alive until the task is
  // done.
  co_return co_await api.runtime.blocking([&] { return api.client.get(url, options); });
}

namespace {

RequestOptions api_options(std::size_t body_cap) {
  RequestOptions options;
  options.headers.emplace_back(kApiVersionHeader);
  options.body_cap = body_cap;
  return options;
}

// A usable answer (status 200-299), or the message.
Expected<HttpResponse> usable_answer(Expected<HttpResponse, HttpError> response) {
  if (!response) return unexpected("无法连接 Zotero：" + response.error().describe());
  const long status = response->status;
  // Tested before the general range, so that the user is told which setting to change rather than
  // a bare status.
  if (status == 403) {
    return unexpected(
        std::string("Zotero 尚未允许本机其他应用读取文库，请在 Zotero 设置中开启本地 API。"));
  }
  if (status < 200 || status > 299) {
    return unexpected("Zotero 返回异常状态：" + status_line_text(status));
  }
  return std::move(*response);
}

std::string library_data_error(const HttpError& error) {
  return "无法解析 Zotero 文库数据：" + error.describe();
}

}  // namespace

platform::Task<Expected<HttpResponse>> get_api(const ApiSession& api, std::string path,
                                               std::size_t body_cap) {
  auto options = api_options(body_cap);
  auto response = co_await send_request(api, api.endpoint.api_base + path, std::move(options));
  co_return usable_answer(std::move(response));
}

platform::Task<Expected<ZoteroApiObject>> get_api_object(const ApiSession& api, std::string path) {
  auto response = co_await get_api(api, std::move(path));
  if (!response) co_return unexpected(std::move(response).error());
  // A body that was cut off gets its own error here; parsing it would report a decode failure
  // instead.
  if (response->body_error) co_return unexpected(library_data_error(*response->body_error));
  auto object = read_api_object(response->body);
  if (!object) co_return unexpected(library_data_error({HttpErrorKind::decode, response->url}));
  co_return std::move(*object);
}

namespace {

// The listing's loop, on one blocking thread: each page is read on the reader's thread while the
// next one is fetched, so that one fetch follows another without a hop between threads.
support::Status list_pages(const ApiSession& api, const std::string& path,
                           const PageReader::Take& take) {
  // kItemsPath already has a query, so its first page is asked for with "&limit=100&start=0"; a
  // path without a query gets "?" in that place.
  const char separator = path.find('?') != std::string::npos ? '&' : '?';
  const auto options = api_options(kPageBodyCap);
  const auto fetch = [&](std::size_t start) {
    const auto url = api.endpoint.api_base + path + separator +
                     "limit=" + std::to_string(kPageSize) + "&start=" + std::to_string(start);
    return usable_answer(api.client.get(url, options));
  };
  // The reader's destructor joins its thread, so each early return below first waits for a page in
  // hand, and take is not called after this function has returned.
  PageReader reader(take, kMaxListingObjects);
  std::size_t listed = 0;
  auto response = fetch(0);
  for (;;) {
    if (!response) return unexpected(std::move(response).error());
    if (response->body_error) return unexpected(library_data_error(*response->body_error));
    const std::string url = response->url;
    // The page's length, from a quick scan, says whether there is a next page and where it
    // starts.
    const auto length = support::json::array_length(response->body);
    // The body is moved away here, so its length had to be taken first.
    reader.read(std::move(response->body), listed);
    std::optional<Expected<HttpResponse>> following;
    // A full page may have a successor: with 200 listed and 100 on this page, the next fetch
    // starts at 300. A shorter page is the last one. A page that would pass the bound is not
    // followed by a fetch, since the reader is going to refuse it.
    if (length && *length >= kPageSize && listed + *length <= kMaxListingObjects) {
      following.emplace(fetch(listed + *length));
    }
    const auto taken = reader.wait();
    // This page's failure is reported ahead of one from the fetch that ran meanwhile; that one is
    // looked at only at the top of the next round.
    if (!taken) return unexpected(library_data_error({taken.error(), url}));
    listed += *taken;
    // The count of objects really taken ends the loop. A listing of exactly 200 objects therefore
    // needs a third fetch, whose empty page gives 0.
    if (*taken < kPageSize) return {};
    response = following ? std::move(*following) : fetch(listed);
  }
}

}  // namespace

platform::Task<support::Status> for_each_api_object(
    const ApiSession& api, std::string path, const std::function<void(ZoteroApiObject&&)>& take) {
  // take runs on the reader's thread, which has been joined by the time the await ends. What take
  // filled can then be used without a lock.
  co_return co_await api.runtime.blocking([&] { return list_pages(api, path, take); });
}

platform::Task<Expected<std::vector<ZoteroApiObject>>> get_all_api_objects(const ApiSession& api,
                                                                           std::string path) {
  std::vector<ZoteroApiObject> listing;
  auto listed = co_await for_each_api_object(api, std::move(path), [&](ZoteroApiObject&& object) {
    listing.push_back(std::move(object));
  });
  if (!listed) co_return unexpected(std::move(listed).error());
  co_return listing;
}

platform::Task<Expected<std::string>> attachment_path(const ApiSession& api,
                                                      std::string attachment_key) {
  // Slashes and dots in the key are escaped, so it stays one segment of the path whatever it
  // holds.
  auto response = co_await get_api(
      api, "/users/0/items/" + encode_path_segment(attachment_key) + "/file/view/url",
      kFileUrlBodyCap);
  if (!response) co_return unexpected(std::move(response).error());
  if (response->body_error) {
    co_return unexpected("无法读取 Zotero 附件地址：" + response->body_error->describe());
  }
  co_return file_url_to_path(support::utf8_lossy(response->body));
}

}  // namespace tavrin::zotero
