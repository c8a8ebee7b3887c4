// The status probe: the connector ping, then the local API's root.
#include "support/json_writer.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/local_api.hpp"

namespace tavrin::zotero {

namespace {

// A ping that succeeds while the API step fails leaves running true and apiEnabled false, so the
// page can tell a closed Zotero from one whose API is unusable.
struct ZoteroStatus {
  bool running = false;
  bool apiEnabled = false;
  std::optional<std::string> version;
  std::optional<std::string> apiVersion;
  std::string message;
};

support::OrderedJson to_json(const ZoteroStatus& s) {
  support::OrderedJson j = support::OrderedJson::object();
  j["running"] = s.running;
  j["apiEnabled"] = s.apiEnabled;
  // An absent version is written as null, so the key is present in every answer.
  j["version"] = s.version ? support::OrderedJson(*s.version) : support::OrderedJson(nullptr);
  j["apiVersion"] =
      s.apiVersion ? support::OrderedJson(*s.apiVersion) : support::OrderedJson(nullptr);
  j["message"] = s.message;
  return j;
}

// Failures don't leave as errors: each path returns a status whose message says how far the probe
// got. The endpoint is taken by value, so the coroutine's frame keeps it across the waits.
platform::Task<ZoteroStatus> probe(platform::Runtime& runtime, ZoteroEndpoint endpoint) {
  ZoteroStatus status;
  auto client = zotero_client(endpoint);
  if (!client) {
    status.message = std::move(client).error();
    co_return status;
  }
  const ApiSession session{endpoint, *client, runtime};
  RequestOptions head_only;
  head_only.read_body = false;
  const auto ping = co_await send_request(session, endpoint.connector_ping, head_only);
  // The missing reply is tested first, since the status can be read only from a reply. A 204
  // passes, a 300 doesn't.
  if (!ping || ping->status < 200 || ping->status > 299) {
    status.message = "未检测到正在运行的 Zotero。";
    co_return status;
  }
  status.running = true;
  status.version = header_string(ping->headers, "X-Zotero-Version");

  RequestOptions api_options = head_only;
  api_options.headers.emplace_back(kApiVersionHeader);
  const auto api = co_await send_request(session, endpoint.api_base + "/", std::move(api_options));
  if (!api) {
    status.message = "无法访问 Zotero 本地 API：" + api.error().describe();
    co_return status;
  }
  // Read before the status is judged, so a 403 that carries the header still reports its API
  // version.
  status.apiVersion = header_string(api->headers, "Zotero-API-Version");
  if (api->status >= 200 && api->status <= 299) {
    status.apiEnabled = true;
    status.message = "已连接本机 Zotero。";
  } else if (api->status == 403) {
    status.message = "已检测到 Zotero，但尚未允许本机其他应用读取文库。";
  } else {
    status.message = "Zotero 本地 API 返回异常状态：" + status_line_text(api->status);
  }
  co_return status;
}

}  // namespace

platform::Task<platform::InvokeReply> get_zotero_status(platform::App& app) {
  const ZoteroStatus status = co_await probe(app.runtime(), endpoint_of(app));
  co_return platform::InvokeReply::json(support::to_compact_json(to_json(status)));
}

}  // namespace tavrin::zotero
