/*
 * Runs the status command against a fake Zotero and compares its JSON reply, messages included.
 * The command pings the connector first and asks the local API only once the ping has succeeded,
 * so the number of logged requests shows how far it got. Most tests steer the fake's answers. Two
 * build a second app whose endpoint leads, wholly or in part, to a closed port.
 */
#include "zotero_test_support.hpp"

namespace tavrin::zotero::testing {
namespace {

class StatusProbe : public ZoteroFixture {
 protected:
  // Parsing makes comparisons independent of key order and spacing; tests that pin the exact text
  // call finish directly. A fatal assertion is not possible here because the function returns a
  // value, so a wrong kind is recorded and parsing still goes ahead.
  json status() {
    const auto reply = finish(*app, get_zotero_status(*app));
    EXPECT_EQ(reply.kind, platform::InvokeReply::Kind::Json);
    return json::parse(reply.data);
  }
};

TEST_F(StatusProbe, Connected) {
  EXPECT_EQ(finish(*app, get_zotero_status(*app)).data,
            R"({"running":true,"apiEnabled":true,"version":"7.0.15","apiVersion":"3",)"
            R"("message":"已连接本机 Zotero。"})");
  const auto log = zotero.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/connector/ping");
  // The version header belongs to the API request alone; the ping goes out without it.
  EXPECT_FALSE(log[0].header("Zotero-API-Version"));
  EXPECT_EQ(log[1].target, "/api/");
  EXPECT_EQ(log[1].header("Zotero-API-Version"), "3");
  for (const auto& r : log) {
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Origin"));
  }
}

TEST_F(StatusProbe, ApiDisabledByZotero) {
  // The ping still answers, so Zotero counts as running and its version is known although the
  // library cannot be read.
  zotero.set_api_enabled(false);
  EXPECT_EQ(status(), json::parse(R"({"running":true,"apiEnabled":false,"version":"7.0.15",
    "apiVersion":"3","message":"已检测到 Zotero，但尚未允许本机其他应用读取文库。"})"));
}

TEST_F(StatusProbe, Rows) {
  struct Case {
    std::string name;
    Script ping;
    Script api;
    std::string expected;
    // Each redirect hop counts as a request: three redirects make four API requests, and with the
    // ping that is five. A failed ping stops at one.
    std::size_t requests;
  } cases[] = {
      {"ping 404",
       {.status = 404},
       {},
       R"({"running":false,"apiEnabled":false,"version":null,"apiVersion":null,"message":"未检测到正在运行的 Zotero。"})",
       1},
      {"ping 200 without version",
       {.headers = {}},
       {},
       R"({"running":true,"apiEnabled":true,"version":null,"apiVersion":"3","message":"已连接本机 Zotero。"})",
       2},
      {"non-ASCII version",
       {.headers = {{"X-Zotero-Version", "7.0 \xC3\xA9"}}},
       {},
       R"({"running":true,"apiEnabled":true,"version":null,"apiVersion":"3","message":"已连接本机 Zotero。"})",
       2},
      {"tab in version",
       {.headers = {{"X-Zotero-Version", "7.0\t15"}}},
       {},
       R"({"running":true,"apiEnabled":true,"version":"7.0\t15","apiVersion":"3","message":"已连接本机 Zotero。"})",
       2},
      {"api 500",
       {},
       {.status = 500},
       R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":"3","message":"Zotero 本地 API 返回异常状态：500 Internal Server Error"})",
       2},
      {"api 599",
       {},
       {.status = 599},
       R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":"3","message":"Zotero 本地 API 返回异常状态：599 <unknown status code>"})",
       2},
      {"api 403 with JSON",
       {},
       {.status = 403, .body = "{}"},
       R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":"3","message":"已检测到 Zotero，但尚未允许本机其他应用读取文库。"})",
       2},
      // A 304 is no redirect, whatever Location it carries.
      {"ping 304 with a location",
       {.status = 304, .headers = {{"Location", "/api/"}}},
       {},
       R"({"running":false,"apiEnabled":false,"version":null,"apiVersion":null,"message":"未检测到正在运行的 Zotero。"})",
       1},
      {"api 304 with a location",
       {},
       {.status = 304, .headers = {{"Location", "/connector/ping"}}},
       R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":"3","message":"Zotero 本地 API 返回异常状态：304 Not Modified"})",
       2},
      {"api redirected thrice",
       {},
       {.redirects = 3},
       R"({"running":true,"apiEnabled":true,"version":"7.0.15","apiVersion":"3","message":"已连接本机 Zotero。"})",
       5},
  };
  // All rows share one fake server, so scripts and log are cleared each time; otherwise the counts
  // would add up across rows. The version is also set afresh for each row, so a row that turns it
  // off does not affect the next.
  for (auto& c : cases) {
    zotero.clear_scripts();
    zotero.clear_log();
    // Without its own version header the ping answers none.
    zotero.set_zotero_version(c.name == "ping 200 without version" || !c.ping.headers.empty()
                                  ? std::nullopt
                                  : std::optional<std::string>("7.0.15"));
    zotero.script("/connector/ping", c.ping);
    zotero.script("/api/", c.api);
    EXPECT_EQ(finish(*app, get_zotero_status(*app)).data, c.expected) << c.name;
    EXPECT_EQ(zotero.requests().size(), c.requests) << c.name;
  }
}

TEST_F(StatusProbe, NothingListening) {
  // The fixture's app already manages a working endpoint, so a second app with its own folder is
  // given the dead one.
  auto bare = tavrin::testing::bare_app(temp.path() / "other");
  bare->manage(std::make_shared<ZoteroEndpoint>(
      ZoteroEndpoint::at("http://127.0.0.1:" + std::to_string(tavrin::testing::closed_port()))));
  EXPECT_EQ(finish(*bare, get_zotero_status(*bare)).data,
            R"({"running":false,"apiEnabled":false,"version":null,"apiVersion":null,)"
            R"("message":"未检测到正在运行的 Zotero。"})");
}

TEST_F(StatusProbe, ApiRequestFailsAfterPing) {
  // Starting from the working endpoint and moving only the API base lets the ping succeed while
  // the next connection is refused. With no API response there is no API version to report, unlike
  // the 500 row, which still has "3".
  auto endpoint = ZoteroEndpoint::at(zotero.origin());
  const std::string dead = "http://127.0.0.1:" + std::to_string(tavrin::testing::closed_port());
  endpoint.api_base = dead + "/api";
  auto bare = tavrin::testing::bare_app(temp.path() / "other");
  bare->manage(std::make_shared<ZoteroEndpoint>(endpoint));
  // The raw literal's text ends in "url (", since the last parenthesis closes the literal itself.
  // The address and the final piece then supply the rest of the message.
  EXPECT_EQ(finish(*bare, get_zotero_status(*bare)).data,
            R"({"running":true,"apiEnabled":false,"version":"7.0.15","apiVersion":null,)"
            R"("message":"无法访问 Zotero 本地 API：error sending request for url ()" +
                dead + "/api/)\"}");
}

TEST_F(StatusProbe, ApiHeadThenDroppedBodyStillAnswers) {
  // The body breaks off after 10 of its 4096 bytes, so the status has to be decided from the
  // response head.
  zotero.script("/api/", {.body = std::string(4096, 'x'), .drop_after = 10});
  EXPECT_EQ(status()["apiEnabled"], true);
}

}  // namespace
}  // namespace tavrin::zotero::testing
