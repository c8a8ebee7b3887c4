/*
 * Runs the local API client against a fake Zotero server and checks both what comes back and which
 * requests went out. The fixture's helpers build an endpoint and a client for the fake, run the
 * task to its end and hand back its result. Tests load the fake with objects or script an answer
 * for one path, then compare listings, exact error texts and the server's request log. The log
 * grows over a whole test, so a test that counts requests per case clears it before each call.
 */
#include "zotero/local_api.hpp"

#include "zotero_test_support.hpp"

namespace tavrin::zotero::testing {
namespace {

class LocalApi : public ZoteroFixture {
 protected:
  // Fetches a whole listing through all its pages. The endpoint and client are locals here, which
  // works because finish returns only once the task has its result.
  support::Expected<std::vector<ZoteroApiObject>> list(std::string_view path) {
    const auto endpoint = ZoteroEndpoint::at(zotero.origin());
    auto client = zotero_client(endpoint);
    EXPECT_TRUE(client);
    return finish(*app, get_all_api_objects(ApiSession{endpoint, *client, app->runtime()},
                                            std::string(path)));
  }
  support::Expected<std::string> path_of(const std::string& key) {
    const auto endpoint = ZoteroEndpoint::at(zotero.origin());
    auto client = zotero_client(endpoint);
    EXPECT_TRUE(client);
    return finish(*app, attachment_path(ApiSession{endpoint, *client, app->runtime()}, key));
  }
  // Reduces the request log to the paging offsets, in the order the requests were logged. A
  // request without a start parameter shows up as "-", so a stray one cannot pass for a page.
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const auto& r : zotero.requests()) out.push_back(r.param("start").value_or("-"));
    return out;
  }
};

// Only a page with fewer than 100 objects ends a listing. Exactly 100 objects therefore cost a
// second, empty page at start=100, while 250 need the offsets 0, 100 and 200.
TEST_F(LocalApi, PagingByHundred) {
  struct Case {
    int objects;
    std::vector<std::string> starts;
  } cases[] = {{0, {"0"}}, {100, {"0", "100"}}, {101, {"0", "100"}}, {250, {"0", "100", "200"}}};
  // Objects pile up across the cases, since the fake is never emptied. The cases must stay in
  // ascending order of size: going from 100 to 101 adds a single object.
  int added = 0;
  for (const auto& c : cases) {
    for (; added < c.objects; ++added) {
      // Counting from 1000000 keeps all names equally long, so sorting them as text gives the same
      // order as sorting them by number.
      zotero.add_collection(item("C" + std::to_string(1000000 + added), 1,
                                 {{"name", "n" + std::to_string(1000000 + added)}}));
    }
    zotero.clear_log();
    const auto listing = list(kCollectionsPath);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->size(), static_cast<std::size_t>(c.objects));
    EXPECT_EQ(starts(), c.starts) << c.objects;
    for (const auto& r : zotero.requests()) {
      EXPECT_EQ(r.param("limit"), "100");
      EXPECT_EQ(r.header("Zotero-API-Version"), "3");
      // The client must not introduce itself: neither of these two headers may be sent.
      EXPECT_FALSE(r.header("User-Agent"));
      EXPECT_FALSE(r.header("Origin"));
    }
  }
  // Names sorted ascending, as asked for.
  const auto listing = list(kCollectionsPath);
  EXPECT_EQ(listing->front().data.name, "n1000000");
}

// The next offset follows the number of objects received, not the page size asked for. After 120
// objects the next request starts at 120; stepping by 100 would list twenty positions twice.
TEST_F(LocalApi, OverfullPageCountsAsFull) {
  for (int i = 0; i < 130; ++i) zotero.add_collection(item("K" + std::to_string(100 + i), 1, {}));
  json page = json::array();
  for (int i = 0; i < 120; ++i) page.push_back(item("P" + std::to_string(i), 1, json::object()));
  Script s;
  s.body = page.dump();
  // The script answers only the request with start=0. Later offsets fall through to the 130
  // collections stored in the fake.
  s.when_param = {"start", "0"};
  zotero.script("/api/users/0/collections", s);
  zotero.clear_log();
  const auto listing = list(kCollectionsPath);
  ASSERT_TRUE(listing) << listing.error();
  // 120 from the first page, then the fake's objects from 120 on: 10 of them.
  EXPECT_EQ(listing->size(), 130u);
  EXPECT_EQ(starts(), (std::vector<std::string>{"0", "120"}));
}

// A full page that the strict read refuses ends the listing with that page's address, after the
// one page that was being fetched meanwhile; nothing of the listing comes back.
TEST_F(LocalApi, ARefusedFullPageEndsTheListingWithItsOwnAddress) {
  // With 250 stored objects the pages at 0 and 100 are both full, so refusing either one happens
  // while more pages are still to come.
  for (int i = 0; i < 250; ++i) zotero.add_collection(item("K" + std::to_string(1000 + i), 1, {}));
  json refused = json::array();
  for (int i = 0; i < 100; ++i) refused.push_back(item("R" + std::to_string(i), 1, {}));
  // A number where the key should be text spoils one object in the middle, and the whole page is
  // refused with it.
  refused[50]["key"] = 1;
  // The next page is asked for while the last one is still being read. Refusing the page at 0
  // therefore still leaves a request for 100 in the log, and refusing the one at 100 leaves one
  // for 200, but nothing beyond that.
  struct Case {
    std::string start;
    std::vector<std::string> starts;
  } cases[] = {{"0", {"0", "100"}}, {"100", {"0", "100", "200"}}};
  for (const auto& c : cases) {
    // Drops the script of the case before, so that only the page named by this case is refused.
    zotero.clear_scripts();
    zotero.script("/api/users/0/collections",
                  {.body = refused.dump(), .when_param = {{"start", c.start}}});
    zotero.clear_log();
    const auto listing = list(kCollectionsPath);
    ASSERT_FALSE(listing) << c.start;
    EXPECT_EQ(listing.error(),
              "无法解析 Zotero 文库数据：error decoding response body for url (" +
                  api("/users/0/collections?format=json&include=data&sort=title&direction=asc&"
                      "limit=100&start=" +
                      c.start) +
                  ")");
    EXPECT_EQ(starts(), c.starts) << c.start;
  }
}

// Failures fall into groups with their own texts: 403 has a hint about the setting, other refused
// statuses show number and reason, and unreadable JSON is a decoding error. 204 counts as success
// and then fails on its empty body. A connection cut after 10 bytes is a body error instead,
// because the answer never arrived in full.
TEST_F(LocalApi, StatusAndBodyFailureTexts) {
  const std::string url =
      api("/users/0/collections?format=json&include=data&sort=title&"
          "direction=asc&limit=100&start=0");
  struct Case {
    Script script;
    std::string error;
  } cases[] = {
      {{.status = 403, .body = "[]"},
       "Zotero 尚未允许本机其他应用读取文库，请在 Zotero 设置中开启本地 API。"},
      {{.status = 404}, "Zotero 返回异常状态：404 Not Found"},
      {{.status = 599}, "Zotero 返回异常状态：599 <unknown status code>"},
      {{.status = 304}, "Zotero 返回异常状态：304 Not Modified"},
      {{.status = 200, .body = ""},
       "无法解析 Zotero 文库数据：error decoding response body for url (" + url + ")"},
      {{.status = 204, .body = ""},
       "无法解析 Zotero 文库数据：error decoding response body for url (" + url + ")"},
      {{.body = R"({"key":"A"})"},
       "无法解析 Zotero 文库数据：error decoding response body for url (" + url + ")"},
      {{.body = R"([{"key":"A"},{"key":1}])"},
       "无法解析 Zotero 文库数据：error decoding response body for url (" + url + ")"},
      {{.body = std::string(1000, ' ') + "[]", .drop_after = 10},
       "无法解析 Zotero 文库数据：request or response body error for url (" + url + ")"},
  };
  for (const auto& c : cases) {
    // Nothing is cleared between cases, so each script has to take the place of the one set before
    // it for the same path.
    zotero.script("/api/users/0/collections", c.script);
    const auto listing = list(kCollectionsPath);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), c.error);
  }
}

// A port with no listener makes the connection itself fail. The expected address shows that the
// paging parameters are appended with "&", so kItemsPath must already carry a query.
TEST_F(LocalApi, NotListening) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(tavrin::testing::closed_port());
  const auto endpoint = ZoteroEndpoint::at(origin);
  auto client = zotero_client(endpoint);
  ASSERT_TRUE(client);
  const auto listing = finish(
      *app,
      get_all_api_objects(ApiSession{endpoint, *client, app->runtime()}, std::string(kItemsPath)));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "无法连接 Zotero：error sending request for url (" + origin + "/api" +
                                 std::string(kItemsPath) + "&limit=100&start=0)");
}

TEST_F(LocalApi, RedirectsUpToThree) {
  zotero.add_collection(item("COLL0001", 1, {{"name", "x"}}));
  zotero.script("/api/users/0/collections", {.redirects = 3});
  const auto three = list(kCollectionsPath);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->size(), 1u);
  // Three redirects and the final answer make four requests to the same path.
  EXPECT_EQ(zotero.count("/api/users/0/collections"), 4u);

  zotero.script("/api/users/0/collections", {.redirects = 4});
  const auto four = list(kCollectionsPath);
  ASSERT_FALSE(four);
  // rfind with position 0 is a prefix check; the address that follows in the message is left open.
  EXPECT_EQ(four.error().rfind("无法连接 Zotero：error following redirect for url (", 0), 0u)
      << four.error();
}

// 300, 304, 305 and 306 come back as plain status errors even though they carry a Location. The
// body is empty, so a followed redirect can only succeed by reading the listing it points to.
TEST_F(LocalApi, OnlyTheFiveRedirectStatusesAreFollowed) {
  // Every answer carries a Location to an empty listing; only a real redirect leads there.
  const std::string elsewhere = "/api/users/0/items?format=json&limit=100&start=0";
  struct Case {
    int status;
    std::string error;  // empty: followed
  } cases[] = {
      {301, ""},
      {302, ""},
      {303, ""},
      {307, ""},
      {308, ""},
      {300, "Zotero 返回异常状态：300 Multiple Choices"},
      {304, "Zotero 返回异常状态：304 Not Modified"},
      {305, "Zotero 返回异常状态：305 Use Proxy"},
      {306, "Zotero 返回异常状态：306 <unknown status code>"},
  };
  for (const auto& c : cases) {
    zotero.script("/api/users/0/collections",
                  {.status = c.status, .body = "", .headers = {{"Location", elsewhere}}});
    zotero.clear_log();
    const auto listing = list(kCollectionsPath);
    if (c.error.empty()) {
      ASSERT_TRUE(listing) << c.status << ": " << listing.error();
      EXPECT_TRUE(listing->empty());
      // The target listing is empty, so its first page is also its last and one request is enough.
      EXPECT_EQ(zotero.count("/api/users/0/items"), 1u) << c.status;
    } else {
      ASSERT_FALSE(listing) << c.status;
      EXPECT_EQ(listing.error(), c.error);
      EXPECT_EQ(zotero.count("/api/users/0/items"), 0u) << c.status;
    }
  }
}

TEST_F(LocalApi, TimeoutBeforeHeadIsASendingError) {
  auto endpoint = ZoteroEndpoint::at(zotero.origin());
  // The limit is set before the client is built from the endpoint. At 300 ms it runs out well
  // before the fake sends its head after 1500 ms, so the failure falls in the sending stage.
  endpoint.total_timeout = std::chrono::milliseconds(300);
  zotero.script("/api/users/0/collections", {.delay_before_head = std::chrono::milliseconds(1500)});
  auto client = zotero_client(endpoint);
  ASSERT_TRUE(client);
  const auto listing =
      finish(*app, get_all_api_objects(ApiSession{endpoint, *client, app->runtime()},
                                       std::string(kCollectionsPath)));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().rfind("无法连接 Zotero：error sending request for url (", 0), 0u);
}

// A case without a status is answered with 200. The 65 KiB body of spaces must fail as a body
// error: had it been read in full and trimmed, it would have given the text for an invalid address
// instead.
TEST_F(LocalApi, AttachmentPathTable) {
  struct Case {
    std::string body;
    std::optional<int> status;
    std::string expected;
    bool ok;
  } cases[] = {
      {"  file:///Users/a/b.pdf\n", {}, "/Users/a/b.pdf", true},
      {"file:///x/\xFF.pdf", {}, "/x/\xEF\xBF\xBD.pdf", true},  // invalid UTF-8 replaced
      {"file:///x/%00.pdf", {}, "无法解析 Zotero 附件路径。", false},
      {"https://example.invalid/x.pdf", {}, "Zotero 附件不是本地文件。", false},
      {"not a url", {}, "Zotero 返回了无效的附件地址。", false},
      {"", 404, "Zotero 返回异常状态：404 Not Found", false},
      {"", 403, "Zotero 尚未允许本机其他应用读取文库，请在 Zotero 设置中开启本地 API。", false},
      {std::string(65 * 1024, ' '),
       {},
       "无法读取 Zotero 附件地址：request or response body error for url (" +
           api("/users/0/items/ATT00001/file/view/url") + ")",
       false},
  };
  for (const auto& c : cases) {
    zotero.script("/api/users/0/items/ATT00001/file/view/url",
                  {.status = c.status.value_or(200), .body = c.body});
    const auto got = path_of("ATT00001");
    // Only the first 40 bytes are printed, since one of the bodies is 65 KiB long.
    ASSERT_EQ(got.has_value(), c.ok) << c.body.substr(0, 40);
    EXPECT_EQ(c.ok ? *got : got.error(), c.expected);
  }
}

// Only the request matters here, so the result is dropped. Unescaped, the slashes and dots in the
// key would change which path is asked for; escaped, the key stays a single segment.
TEST_F(LocalApi, KeysAreEscapedInRequestUrls) {
  (void)path_of("../../x y");
  const auto log = zotero.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/users/0/items/%2E%2E%2F%2E%2E%2Fx%20y/file/view/url");
}

// Only "file" arrives of the 17 bytes. The cut must be reported as a body error, and the part that
// did arrive must not be parsed as an address.
TEST_F(LocalApi, DropMidBodyOfFileUrl) {
  zotero.script("/api/users/0/items/ATT00001/file/view/url",
                {.status = 200, .body = "file:///a/b/c.pdf", .drop_after = 4});
  const auto got = path_of("ATT00001");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "无法读取 Zotero 附件地址：request or response body error for url (" +
                             api("/users/0/items/ATT00001/file/view/url") + ")");
}

}  // namespace
}  // namespace tavrin::zotero::testing
