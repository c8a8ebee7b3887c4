#include "zotero/local_api.hpp"

#include <exception>
#include <optional>

#include "platform/blocking_job.hpp"
#include "support/json_members.hpp"

#include "support/text.hpp"
#include "zotero/item_utilities.hpp"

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
  co_return co_await api.runtime.blocking([&] { return api.client.get(url, options); });
}

platform::Task<Expected<HttpResponse>> get_api(const ApiSession& api, std::string path,
                                               std::size_t body_cap) {
  RequestOptions options;
  options.headers.emplace_back(kApiVersionHeader);
  options.body_cap = body_cap;
  auto response = co_await send_request(api, api.endpoint.api_base + path, std::move(options));
  if (!response) co_return unexpected("无法连接 Zotero：" + response.error().describe());
  const long status = response->status;
  if (status == 403) {
    co_return unexpected(
        std::string("Zotero 尚未允许本机其他应用读取文库，请在 Zotero 设置中开启本地 API。"));
  }
  if (status < 200 || status > 299) {
    co_return unexpected("Zotero 返回异常状态：" + status_line_text(status));
  }
  co_return std::move(*response);
}

namespace {

std::string library_data_error(const HttpError& error) {
  return "无法解析 Zotero 文库数据：" + error.describe();
}

}  // namespace

platform::Task<Expected<ZoteroApiObject>> get_api_object(const ApiSession& api, std::string path) {
  auto response = co_await get_api(api, std::move(path));
  if (!response) co_return unexpected(std::move(response).error());
  if (response->body_error) co_return unexpected(library_data_error(*response->body_error));
  auto object = read_api_object(response->body);
  if (!object) co_return unexpected(library_data_error({HttpErrorKind::decode, response->url}));
  co_return std::move(*object);
}

platform::Task<support::Status> for_each_api_object(
    const ApiSession& api, std::string path, const std::function<void(ZoteroApiObject&&)>& take) {
  const char separator = path.find('?') != std::string::npos ? '&' : '?';
  const auto page_path = [&](std::size_t start) {
    return path + separator + "limit=" + std::to_string(kPageSize) +
           "&start=" + std::to_string(start);
  };
  std::size_t listed = 0;
  // Paths go into co_await as variables: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  std::string first = page_path(0);
  auto response = co_await get_api(api, std::move(first));
  for (;;) {
    if (!response) co_return unexpected(std::move(response).error());
    if (response->body_error) co_return unexpected(library_data_error(*response->body_error));
    const std::string url = response->url;
    // A full page is read, and its objects taken, on the blocking pool while the next one is
    // fetched. Its length, from a quick scan, says whether there is a next page and where it
    // starts.
    const auto length = support::json::array_length(response->body);
    using Taken = Expected<std::size_t, HttpErrorKind>;
    platform::BlockingJob<Taken> page(api.runtime,
                                      [body = std::move(response->body), listed, &take]() -> Taken {
                                        auto objects = read_api_page(body);
                                        if (!objects) return unexpected(HttpErrorKind::decode);
                                        if (listed + objects->size() > kMaxListingObjects)
                                          return unexpected(HttpErrorKind::body);
                                        for (auto& object : *objects) take(std::move(object));
                                        return objects->size();
                                      });
    response = unexpected(std::string());  // the page's bytes are the job's now
    // The job uses the caller's `take`: it is awaited on every way out, a failed fetch's too.
    std::optional<Expected<HttpResponse>> following;
    std::exception_ptr fetch_failed;
    if (length && *length >= kPageSize && listed + *length <= kMaxListingObjects) {
      try {
        std::string next = page_path(listed + *length);
        auto fetched = co_await get_api(api, std::move(next));
        following.emplace(std::move(fetched));
      } catch (...) {
        fetch_failed = std::current_exception();
      }
    }
    auto taken = co_await page;
    if (fetch_failed) std::rethrow_exception(fetch_failed);
    if (!taken) co_return unexpected(library_data_error({taken.error(), url}));
    const std::size_t received = *taken;
    listed += received;
    if (received < kPageSize) co_return support::Status{};
    if (following) {
      response = std::move(*following);
    } else {
      std::string next = page_path(listed);
      response = co_await get_api(api, std::move(next));
    }
  }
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
