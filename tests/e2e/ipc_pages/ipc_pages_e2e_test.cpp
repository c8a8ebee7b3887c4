// The page bridge answers every call exactly once whatever the page does to its document: reopens
// it, navigates inside it, is restored from the back-forward cache, forges the bridge's own events
// and requests, names a command with half a surrogate pair, or, holding the bridge's keys, makes up
// call numbers and document ids.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/report_field.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::field;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";

// `__trio(name)` makes a JSON call, a call with a bytes payload and a call answered with raw
// bytes, and reports what each settled with.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>pages</title><script>
const ipc = () => window.__TAVRIN_SHELL_IPC__;
window.__report = (payload) => ipc().invoke('e2e_report', payload);
window.__settle = (promise, check) => promise.then((v) => check(v) ? 'ok' : 'wrong: ' + String(v),
                                                   (e) => 'rejected: ' + String(e));
window.__calls = () => Promise.all([
  __settle(ipc().invoke('e2e_echo', {tag: 'json'}), (v) => v && v.tag === 'json'),
  __settle(ipc().invoke('e2e_echo', new TextEncoder().encode('bytes:payload')),
           (v) => v instanceof ArrayBuffer && new TextDecoder().decode(v) === 'bytes:payload'),
  __settle(ipc().invoke('e2e_bytes', {size: 1000}),
           (v) => v instanceof ArrayBuffer && v.byteLength === 1000),
]);
window.__trio = async (name) => __report({case: name, settled: await __calls()});
addEventListener('pageshow', (event) => __report({shown: location.href, persisted: event.persisted}));
</script></head><body><h1>pages</h1></body></html>)HTML";

constexpr const char* kAway = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {away: true}));
</script></head><body>away</body></html>)HTML";

const json kAllSettled = json::array({"ok", "ok", "ok"});

class IpcPages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }

  std::unique_ptr<ProgramRun> start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("TAVRIN_E2E_HOST", kHost);
    auto program = std::make_unique<ProgramRun>(root.path(), std::move(extra), TAVRIN_E2E_HARNESS,
                                                std::vector<std::string>{}, true);
    EXPECT_TRUE(shown(*program, 1)) << "the stand-in page never loaded";
    return program;
  }

  // Waits for the page to have been shown `count` times; answers the last showing.
  static std::optional<json> shown(ProgramRun& program, std::size_t count) {
    std::optional<json> last;
    (void)program.wait_report_if(
        "ipc",
        [&](const json&) {
          std::vector<json> shows;
          for (const auto& r : program.reports("ipc"))
            if (r.value("webview", "") == "main-content" && r["payload"].contains("shown"))
              shows.push_back(r["payload"]);
          if (shows.size() < count) return false;
          last = shows.back();
          return true;
        },
        120s);
    return last;
  }

  static json wait_case(ProgramRun& program, const std::string& name) {
    auto r = program.wait_report_if(
        "ipc",
        [&](const json& r) {
          return r["payload"].is_object() && r["payload"].value("case", "") == name;
        },
        120s);
    if (r) return (*r)["payload"];
    ADD_FAILURE() << "the case " << name << " never reported";
    return json{{"missing", name}};
  }

  // What pages sent to "/gone" as they left.
  std::optional<std::string> wait_beacon(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(beacons_mutex);
        if (!beacons.empty()) return beacons.front();
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  tavrin::testing::TempFolder root;
  std::mutex beacons_mutex;
  std::vector<std::string> beacons;
  tavrin::e2e::LoopbackServer stand_in{
      3001, [this](httplib::Server& http) {
        http.Post("/gone", [this](const httplib::Request& request, httplib::Response&) {
          std::lock_guard lock(beacons_mutex);
          beacons.push_back(request.body);
        });
        http.Get("/notes", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kAway, "text/html; charset=utf-8");
        });
        http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kPage, "text/html; charset=utf-8");
        });
      }};
};

TEST_F(IpcPages, CallsSettleAfterTheDocumentIsReopenedNavigatedInAndRestored) {
  auto program = start();
  // First away (to another page of the application) and back: the engine restores the page from its
  // back-forward cache.
  program->eval("main-content", "location.href = '/notes';");
  ASSERT_TRUE(program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("away"); }, 120s));
  program->eval("main-content", "history.back();");
  const auto restored = shown(*program, 2);
  ASSERT_TRUE(restored) << "the page never came back";
  EXPECT_EQ(field(*restored, "persisted", "restored"), true)
      << "the page was loaded again, not restored";
  program->eval("main-content", "__trio('restored');");
  EXPECT_EQ(field(wait_case(*program, "restored"), "settled", "restored"), kAllSettled);

  // Calls still pending while the document is reopened settle too, and so do the calls after.
  const char* reopen = R"JS((async () => {
    const before = __calls();
    document.open();
    document.write('<p>reopened</p>');
    document.close();
    __report({case: 'reopened', before: await before, after: await __calls()});
  })();)JS";
  // document.write after the load opens the document once more.
  const char* rewrite = R"JS(setTimeout(async () => {
    document.write('<p>written</p>');
    document.close();
    __report({case: 'rewritten', after: await __calls()});
  }, 0);)JS";
  const char* same_document = R"JS((async () => {
    history.pushState({}, '', '/papers/pushed');
    location.hash = 'part';
    __report({case: 'same document', after: await __calls()});
  })();)JS";
  struct Case {
    const char* name;
    const char* script;
    std::vector<const char*> keys;
  } cases[] = {
      {"same document", same_document, {"after"}},
      {"reopened", reopen, {"before", "after"}},
      {"rewritten", rewrite, {"after"}},
  };
  for (const auto& c : cases) {
    program->eval("main-content", c.script);
    const json got = wait_case(*program, c.name);
    for (const char* key : c.keys)
      EXPECT_EQ(field(got, key, c.name), kAllSettled) << c.name << got.dump();
  }
}

TEST_F(IpcPages, PayloadsOfEveryKindArriveIntact) {
  auto program = start();
  // Each bytes payload is echoed back as raw bytes; a view sends only its own bytes of its buffer.
  // A long JSON call, with text outside ASCII, comes back as it went.
  program->eval("main-content", R"JS((async () => {
    const buffer = new Uint8Array(4 << 20);
    for (let i = 0; i < buffer.length; i++) buffer[i] = (i * 131) % 251;
    const bytesOf = (v) => v instanceof ArrayBuffer ? new Uint8Array(v)
                                                    : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    const cases = {
      'array buffer': buffer.buffer.slice(0, 1000),
      'middle of a buffer': buffer.subarray(3, 9000),
      'wider elements': new Uint16Array(buffer.buffer, 10, 300),
      'data view': new DataView(buffer.buffer, 7, 500),
      'empty': new Uint8Array(0),
      'several MiB': buffer.subarray(1, (3 << 20) + 1),
    };
    const settled = {};
    await Promise.all(Object.entries(cases).map(([name, payload]) =>
      ipc().invoke('e2e_echo', payload).then((echo) => {
        const want = bytesOf(payload);
        const got = new Uint8Array(echo);
        settled[name] = got.length === want.length && got.every((b, i) => b === want[i])
            ? 'ok' : 'wrong: ' + got.length + ' bytes for ' + want.length;
      }, (error) => { settled[name] = 'rejected: ' + String(error); })));
    const text = 'é😀\u2028"\\'.repeat(40000);
    settled['long json'] = await ipc().invoke('e2e_echo', {tag: 'long', text}).then(
        (echo) => echo.text === text ? 'ok' : 'wrong: ' + String(echo.text).length + ' characters',
        (error) => 'rejected: ' + String(error));
    __report({case: 'bytes', settled});
  })();)JS");
  const json got = wait_case(*program, "bytes");
  for (const char* name : {"array buffer", "middle of a buffer", "wider elements", "data view",
                           "empty", "several MiB", "long json"})
    EXPECT_EQ(field(got, "settled", "bytes").value(name, "missing"), "ok")
        << name << ": " << got.dump();
}

TEST_F(IpcPages, ACallStillWaitingWhenItsPageIsTornDownIsRejected) {
  auto program = start();
  // The open panel holds the call; a page that replaces its history entry is never kept in the
  // back-forward cache, so leaving tears its document down. The entry's own listener runs first,
  // and what it settled is seen by the page's, which tells its server as the page goes.
  program->eval("main-content", R"JS(
    let outcome = 'still waiting';
    addEventListener('pagehide', (event) =>
        navigator.sendBeacon('/gone', (event.persisted ? 'kept, ' : '') + outcome));
    window.__TAVRIN_SHELL_IPC__.invoke('select_local_pdfs_v2',
                                       {selectionKind: 'files', maxFiles: 1, maxFileBytes: 1024})
      .then((value) => { outcome = 'settled: ' + JSON.stringify(value); },
            (error) => { outcome = 'rejected: ' + String(error); });
    location.replace('/notes');
  )JS");
  ASSERT_TRUE(program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].value("away", false); }, 60s));
  auto beacon = wait_beacon(30s);
  ASSERT_TRUE(beacon) << "the left page's call never settled";
  EXPECT_EQ(*beacon, "rejected: the page has gone");
}

TEST_F(IpcPages, ForgedCallsRepliesAndRequestsSettleNoRealCall) {
  auto program = start();
  // Real calls are made; while they are pending the page forges call events under every number
  // near theirs, replies in every shape the bridge has used, and IPC scheme requests with a key of
  // its own making, then makes more real calls.
  program->eval("main-content", R"JS((async () => {
    const forge = () => {
      const requests = [];
      for (let n = 0; n < 40; n++) {
        const head = '[' + n + ',"doc","' + 'f'.repeat(64) + '","e2e_echo"]';
        document.dispatchEvent(new CustomEvent('tavrin-ipc-call', {detail: head + '\n{"tag":"forged"}'}));
        document.dispatchEvent(new CustomEvent('tavrin-ipc-call', {detail: 'no head ' + n}));
        document.dispatchEvent(new CustomEvent('tavrin-ipc-reply', {detail: n + '\nj"forged"'}));
        document.dispatchEvent(new CustomEvent('tavrin-ipc-reply', {detail: n + '\neforged'}));
        window.dispatchEvent(new CustomEvent('tavrin-ipc-reply', {detail: [String(n), new ArrayBuffer(1)]}));
        requests.push(fetch('tavrin-ipc://localhost/', {method: 'POST',
            headers: {'X-Tavrin-Relay': 'f'.repeat(64), 'X-Tavrin-Head': encodeURIComponent(head),
                      'X-Tavrin-Payload': 'json'},
            body: '{"tag":"forged"}'}).then((r) => r.status, (e) => String(e)));
      }
      return Promise.all(requests);
    };
    const first = __calls();
    const forged = [forge()];
    const second = __calls();
    forged.push(forge());
    const statuses = new Set((await Promise.all(forged)).flat());
    __report({case: 'forged', settled: [...await first, ...await second, ...await __calls()],
              statuses: [...statuses]});
  })();)JS");
  const json got = wait_case(*program, "forged");
  EXPECT_EQ(got.value("settled", json()),
            json::array({"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok"}))
      << got.dump();
  EXPECT_EQ(got.value("statuses", json()), json::array({403})) << got.dump();

  // The forged events reach nothing; of the requests, one line for the page, and the count of the
  // rest when the page goes.
  program->eval("main-content", "location.href = '/notes';");
  ASSERT_TRUE(program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("away"); }, 120s));
  const std::string err = program->stderr_text();
  std::size_t lines = 0;
  for (std::size_t at = err.find("[Tavrin Desktop] dropped an IPC call"); at != std::string::npos;
       at = err.find("[Tavrin Desktop] dropped an IPC call", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_NE(err.find("[Tavrin Desktop] dropped an IPC call with a wrong relay key (an IPC scheme "
                     "request)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Tavrin Desktop] dropped 79 more IPC calls of that page"), std::string::npos)
      << err;
}

TEST_F(IpcPages, ACommandNameWithHalfASurrogatePairIsAnsweredAndHoldsNoLaterCall) {
  auto program = start();
  // Text a page cut in the middle of a pair, as a JSON call and as a bytes call.
  program->eval("main-content", R"JS((async () => {
    const answered = (promise) => promise.then((v) => 'resolved: ' + String(v), (e) => String(e));
    const json = await answered(ipc().invoke('e2e_echo\ud800', {tag: 'cut'}));
    const bytes = await answered(ipc().invoke('\udc00', new Uint8Array(4)));
    __report({case: 'cut name', json, bytes, settled: await __calls()});
  })())JS");
  const json got = wait_case(*program, "cut name");
  EXPECT_EQ(got.value("json", ""), "Command e2e_echo\uFFFD not allowed by ACL") << got.dump();
  EXPECT_EQ(got.value("bytes", ""), "Command \uFFFD not allowed by ACL") << got.dump();
  EXPECT_EQ(got.value("settled", json()), kAllSettled) << got.dump();
}

TEST_F(IpcPages, MadeUpNumbersAndDocumentsLeaveThePagesOwnCallsAnswered) {
  auto program = start({{"TAVRIN_E2E_REVEAL_INVOKE_KEY", "1"}});
  const auto keys = program->wait_report("invoke-key");
  ASSERT_TRUE(keys);
  // With the relay's key and the invoke key, the page calls the IPC scheme as the relay would,
  // under document ids and numbers of its own: a number far ahead of its turn is refused at once,
  // and twenty other documents, each holding a call that waits for its turn, leave the page's own
  // calls answered.
  program->eval("main-content", R"JS((async (relay, key) => {
    const send = (document, number) => fetch('tavrin-ipc://localhost/', {method: 'POST',
        headers: {'X-Tavrin-Relay': relay, 'X-Tavrin-Payload': 'bytes', 'X-Tavrin-Head':
                  encodeURIComponent(JSON.stringify([number, document, key, 'e2e_echo']))},
        body: 'x'});
    const ahead = await send('made-up', 1000000);
    const held = [];
    for (let i = 0; i < 20; i++) held.push(send('other-' + i, 1));
    const text = await ahead.text();
    __report({case: 'made up', status: ahead.status, text, settled: await __calls()});
  })()JS" + json(keys->value("relay", "")).dump() +
                                    ", " + json(keys->value("key", "")).dump() + ");");
  const json got = wait_case(*program, "made up");
  EXPECT_EQ(field(got, "status", "made up"), 500) << got.dump();
  EXPECT_NE(got.value("text", "").find("too far ahead of its turn"), std::string::npos)
      << got.dump();
  EXPECT_EQ(field(got, "settled", "made up"), kAllSettled) << got.dump();
}

}  // namespace
