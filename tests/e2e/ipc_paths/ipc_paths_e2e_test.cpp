// The page bridge over each of its paths. With the web process extension every call but a
// DataView goes over its channel; a program that finds no extension gives its pages none, and then
// short JSON calls go as the relay's script messages and bytes and long JSON calls as IPC scheme
// requests. Whatever a call carries, it gets its own answer, the same for one document on every
// path, sandboxed or not, and the page's later calls go on; and no page script ever sees the
// bridge's keys or its element, nor reads or forges anything with that element in hand.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/report_field.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::e2e::field;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";

// Pages report over HTTP: a call that never settles would hold back a report made through the
// bridge. `__settle` describes what a call settled with ("answered" for its own payload echoed
// back), or that it did not within 20 s; `__trio` makes a JSON call, a bytes call and a call
// answered with raw bytes. Both hand `__look` what runs in their `.then` callbacks and after each
// awaited call.
constexpr const char* kHelpers = R"JS(
window.__result = (payload) => fetch('/result', {method: 'POST', body: JSON.stringify(payload)});
window.__look = () => {};
window.__settle = (promise, own) => Promise.race([
  promise.then((v) => {
    __look('in .then');
    if (v instanceof ArrayBuffer) {
      const text = new TextDecoder().decode(v);
      return own !== undefined && text === own ? 'answered' : 'bytes ' + v.byteLength;
    }
    if (v && own !== undefined && v.tag === own) return 'answered';
    return 'value ' + JSON.stringify(v);
  }, (e) => {
    __look('in .then');
    return 'refused: ' + String(e).replace(/n{1000,}/g, (run) => 'n×' + run.length);
  }),
  new Promise((resolve) => setTimeout(() => resolve('never settled'), 20000))]);
window.__trio = async () => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const got = [await __settle(ipc.invoke('e2e_echo', {tag: 'trio'}), 'trio')];
  __look('after await');
  got.push(await __settle(ipc.invoke('e2e_echo', new TextEncoder().encode('trio')), 'trio'));
  __look('after await');
  got.push(await __settle(ipc.invoke('e2e_bytes', {size: 1000})));
  __look('after await');
  return got;
};
addEventListener('load', () => __result({loaded: location.pathname, origin: window.origin}));
)JS";

const json kTrio = json::array({"answered", "answered", "bytes 1000"});

// Everything this page's own script can see while the bridge works, as text: events of every
// name the bridge has used, on the window and the document in both phases, from the page's first
// script and again in a reopened document before its first element; and every event made,
// dispatched or read through the prototypes of the page's world.
constexpr const char* kSpies = R"JS(
window.__captured = [];
const write = JSON.stringify;
const note = (where, value) => {
  let text;
  try {
    text = typeof value === 'string' ? value : write(value);
  } catch (error) {
    text = String(value);
  }
  __captured.push(where + ': ' + text);
};
window.__spy = (stage) => {
  for (const type of ['tavrin-ipc-call', 'tavrin-ipc-reply', 'tavrin-ipc-ready', 'message']) {
    for (const [name, target] of [['window', window], ['document', document]]) {
      target.addEventListener(type, (e) => note(stage + ' ' + name + ' capturing ' + type, e.detail),
                              true);
      target.addEventListener(type, (e) => note(stage + ' ' + name + ' ' + type, e.detail));
    }
  }
  // The listeners do listen: the page's own event reaches them.
  document.dispatchEvent(new CustomEvent('tavrin-ipc-call', {detail: stage + ' control'}));
};
const wrap = (owner, name, make) => {
  const was = Object.getOwnPropertyDescriptor(owner, name);
  Object.defineProperty(owner, name, Object.assign({}, was, make(was)));
};
const method = (owner, name) => wrap(owner, name, (was) => ({value: function (...args) {
  note(name + ' ' + String(args[0] && args[0].type || args[0]), args[0] && args[0].detail);
  return was.value.apply(this, args);
}}));
const getter = (owner, name) => wrap(owner, name, (was) => ({get: function () {
  const value = was.get.call(this);
  note(name + ' ' + this.type, value instanceof Node ? value.nodeName : value);
  return value;
}}));
method(EventTarget.prototype, 'dispatchEvent');
method(EventTarget.prototype, 'addEventListener');
method(Event.prototype, 'stopImmediatePropagation');
method(Event.prototype, 'preventDefault');
getter(CustomEvent.prototype, 'detail');
getter(FocusEvent.prototype, 'relatedTarget');
getter(MouseEvent.prototype, 'relatedTarget');
for (const name of ['stringify', 'parse']) {
  wrap(JSON, name, (was) => ({value: function (...args) {
    const out = was.value.apply(this, args);
    __captured.push(name + ': ' + String(typeof out === 'string' ? out : args[0]).slice(0, 2000));
    return out;
  }}));
}
__spy('first');
)JS";

std::string page(const std::string& first_script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>paths</title><script>" +
         first_script + "</script><script>" + kHelpers +
         "</script></head><body><h1>paths</h1></body></html>";
}

// What a call carries, and what it settles with on every path; a normal trio follows each.
struct Row {
  const char* what;
  const char* command;  // a script expression
  const char* answer;
  const char* bytes_answer = nullptr;  // with a bytes payload, where that differs
  const char* payload = nullptr;       // a script expression, instead of each kind's own
  const char* before = nullptr;        // script statements run before the call
};

// Forged traffic of every shape the page can send, guessing the numbers around its next call:
// call and reply events, and IPC scheme requests with a made-up key.
constexpr const char* kForge = R"JS(
  const heads = [];
  for (let n = 0; n < 60; n++) heads.push(JSON.stringify([n, 'doc', 'f'.repeat(64), 'e2e_echo']));
  for (const head of heads) {
    for (const target of [document, window]) {
      target.dispatchEvent(new CustomEvent('tavrin-ipc-call', {detail: head + '\n{"tag":"row"}'}));
      target.dispatchEvent(new CustomEvent('tavrin-ipc-reply', {detail: 'doc 1\nj"forged"'}));
    }
  }
  await Promise.all(heads.map((head) => fetch('tavrin-ipc://localhost/e2e_echo', {method: 'POST',
      headers: {'X-Tavrin-Relay': 'f'.repeat(64), 'X-Tavrin-Invoke-Key': 'f'.repeat(64),
                'X-Tavrin-Head': encodeURIComponent(head), 'X-Tavrin-Payload': 'json',
                'X-Tavrin-Call': 'doc 1'},
      body: '{"tag":"row"}'}).catch(() => null)));
)JS";

const Row kRows[] = {
    {"served", "'e2e_echo'", "answered"},
    {"not in the table", "'nope'", "refused: Command nope not allowed by ACL"},
    {"granted to no page", "'has_desktop_first_launch_marker'",
     "refused: Command has_desktop_first_launch_marker not allowed by ACL"},
    {"empty", "''", "refused: Command  not allowed by ACL"},
    {"a dot", "'.'", "refused: Command . not allowed by ACL"},
    {"two dots", "'..'", "refused: Command .. not allowed by ACL"},
    {"a path, a query and a fragment", "'../e2e_echo?x#y'",
     "refused: Command ../e2e_echo?x#y not allowed by ACL"},
    {"a NUL", "'e2e_echo\\0'", "refused: Command e2e_echo\uFFFD not allowed by ACL"},
    {"halves of surrogate pairs", "'\\udc00e2e_echo\\ud800'",
     "refused: Command \uFFFDe2e_echo\uFFFD not allowed by ACL"},
    {"not a string", "null", "refused: Command null not allowed by ACL"},
    {"a long name", "'n'.repeat(200000)", "refused: Command n×200000 not allowed by ACL"},
    {"arguments the command cannot read", "'cancel_native_save'",
     "refused: invalid args `token` for command `cancel_native_save`: command cancel_native_save "
     "missing required key token",
     "refused: invalid args `token` for command `cancel_native_save`: command cancel_native_save "
     "expected a value for key token but the IPC call used a bytes payload"},
    {"a payload that cannot be written", "'e2e_echo'",
     "refused: TypeError: JSON.stringify cannot serialize cyclic structures.", nullptr,
     "(() => { const o = {}; o.o = o; return o; })()"},
    {"forged calls and replies around it", "'e2e_echo'", "answered", nullptr, nullptr, kForge},
    // Page code that runs as a call settles, kept from here on: each reads `window.event`.
    {"a page getter on Object.prototype.then", "'e2e_echo'", "answered", nullptr, nullptr,
     "__watch(Object.prototype, 'then');"},
    {"a page getter on ArrayBuffer.prototype.then, and its instanceof", "'e2e_echo'", "answered",
     nullptr, nullptr,
     "__watch(ArrayBuffer.prototype, 'then'); __watch(ArrayBuffer, Symbol.hasInstance);"},
    {"answered null, under the getters", "'e2e_echo'", "value null", nullptr, "null"},
    {"refused, under the getters", "'nope'", "refused: Command nope not allowed by ACL"},
};

// The payload kinds, each the way it travels: with the channel, all but the DataView over it (the
// longer JSON and the bytes in a memory file beside the message) and the DataView as an IPC scheme
// request of the relay's; without, "json" and "long json" as script messages, the rest as IPC
// scheme requests.
constexpr const char* kKinds[] = {"json", "long json", "huge json", "bytes", "data view"};

// Runs every row with every kind (a row with its own payload as JSON only) and reports case
// `name`: per "row, kind", what the call and the trio after it settled with; and, as `seen`, every
// `window.event` that page code found as a call settled, in its `.then` callbacks or after it was
// awaited. It stops at the first call that never settles.
std::string table_script(const std::string& name) {
  std::string rows = "[";
  for (const auto& row : kRows) {
    rows += "[" + json(row.what).dump() + ", () => " + row.command + ", " +
            (row.payload ? std::string("() => ") + row.payload : "null") + ", async () => {" +
            (row.before ? row.before : "") + "}],\n";
  }
  rows += "]";
  return R"JS((async () => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const text = (s) => new TextEncoder().encode(s);
  const kinds = {
    'json': (own) => ({tag: own}),
    'long json': (own) => ({tag: own, pad: 'j'.repeat(100 << 10)}),
    'huge json': (own) => ({tag: own, pad: 'j'.repeat(3 << 19)}),
    'bytes': (own) => text(own),
    'data view': (own) => new DataView(text('..' + own).buffer, 2),
  };
  const seen = [];
  const looked = Object.create(null);
  window.__look = (where) => {
    looked[where] = (looked[where] || 0) + 1;
    const event = window.event;
    if (event === undefined) return;
    const target = event.currentTarget;
    let detail = '';
    try {
      detail = event instanceof CustomEvent ? JSON.stringify(event.detail) : '';
    } catch (error) {}
    seen.push(where + ': ' + event.type + ' at ' + (target && target.nodeName || String(target)) +
              ' ' + String(detail).slice(0, 2000));
  };
  // A getter of `name` on `owner` that reads `window.event` and leaves all else as it was.
  window.__watch = (owner, name) => {
    if (Object.getOwnPropertyDescriptor(owner, name)) return;
    const was = owner[name];
    Object.defineProperty(owner, name, {configurable: true, get() {
      __look(String(name));
      return was;
    }});
  };
  const rows = )JS" +
         rows + R"JS(;
  const results = {};
  let stalled = null;
  for (const [what, command, payload, before] of rows) {
    for (const [kind, make] of Object.entries(kinds)) {
      if (payload && kind !== 'json') continue;
      await before();
      const got = await __settle(ipc.invoke(command(), payload ? payload() : make('row')), 'row');
      __look('after await');
      const all = [got, ...await __trio()];
      results[what + ', ' + kind] = all;
      if (all.includes('never settled')) {
        stalled = what + ', ' + kind;
        break;
      }
    }
    if (stalled) break;
  }
  __result({case: )JS" +
         json(name).dump() + R"JS(, origin: window.origin, results, stalled, seen, looked});
})();)JS";
}

class IpcPaths : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }

  // The program on the stand-in's start page, with the web process extension or without it (the
  // harness linked into the test's own folder, where the program finds none).
  std::unique_ptr<ProgramRun> start(
      bool channel, std::vector<std::pair<std::string, std::string>> environment = {}) {
    {
      std::lock_guard lock(mutex);
      results.clear();
    }
    // Per-user folders, reports and the harness's link of its own for each program.
    const fs::path folder = root.path() / ("program-" + std::to_string(++programs));
    std::string exe = TAVRIN_E2E_HARNESS;
    if (!channel) {
      const fs::path linked = folder / "bin" / "tavrin_e2e_app";
      fs::create_directories(linked.parent_path());
      std::error_code ec;
      fs::create_hard_link(exe, linked, ec);
      if (ec) fs::copy_file(exe, linked, ec);
      exe = linked.string();
    }
    environment.emplace_back("TAVRIN_E2E_HOST", kHost);
    environment.emplace_back("TAVRIN_E2E_REVEAL_INVOKE_KEY", "1");
    auto program =
        std::make_unique<ProgramRun>(folder, environment, exe, std::vector<std::string>{}, true);
    EXPECT_TRUE(wait_result("loaded", "/papers", 120s)) << "the start page never loaded";
    if (!channel) {
      EXPECT_NE(program->stderr_text().find("navigation guard not found"), std::string::npos)
          << "the program found its extension after all";
    }
    return program;
  }

  // The first result whose `key` is `value`, waiting up to `timeout`.
  std::optional<json> wait_result(const std::string& key, const std::string& value,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        for (const auto& r : results)
          if (r.is_object() && r.value(key, "") == value) return r;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  void forget_results() {
    std::lock_guard lock(mutex);
    results.clear();
  }

  json wait_case(const std::string& name) {
    auto r = wait_result("case", name, 900s);
    if (r) return *r;
    ADD_FAILURE() << "the case " << name << " never reported";
    return json{{"missing", name}};
  }

  tavrin::testing::TempFolder root;
  int programs = 0;
  std::mutex mutex;
  std::vector<json> results;
  // What the start page is, and whether it comes sandboxed (an opaque origin).
  std::atomic<bool> spied_start{false};
  std::atomic<bool> sandboxed_start{false};
  tavrin::e2e::LoopbackServer stand_in{
      3001, [this](httplib::Server& http) {
        http.Post("/result", [this](const httplib::Request& request, httplib::Response& response) {
          // Sandboxed pages have an opaque origin, which reads this only when told it may.
          response.set_header("Access-Control-Allow-Origin", "*");
          std::lock_guard lock(mutex);
          results.push_back(json::parse(request.body, nullptr, false));
        });
        auto serve = [](httplib::Response& response, bool spied, bool sandboxed) {
          if (sandboxed) response.set_header("Content-Security-Policy", "sandbox allow-scripts");
          response.set_content(page(spied ? kSpies : ""), "text/html; charset=utf-8");
        };
        http.Get("/papers", [this, serve](const httplib::Request&, httplib::Response& response) {
          serve(response, spied_start, sandboxed_start);
        });
        http.Get("/papers/sandboxed",
                 [serve](const httplib::Request&, httplib::Response& r) { serve(r, false, true); });
        http.Get("/papers/spied",
                 [serve](const httplib::Request&, httplib::Response& r) { serve(r, true, false); });
        http.Get(".*", [serve](const httplib::Request&, httplib::Response& r) {
          serve(r, false, false);
        });
      }};
};

TEST_F(IpcPaths, EveryCallIsAnsweredWithOneVerdictAndTheNextGoOnWhateverItCarries) {
  struct Run {
    const char* name;
    bool channel;
    bool sandboxed;
  };
  const Run runs[] = {
      {"channel", true, false},
      {"channel, sandboxed", true, true},
      {"relay", false, false},
      {"relay, sandboxed", false, true},
  };
  std::unique_ptr<ProgramRun> program;
  std::optional<json> keys;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    if (!program || !run.channel) {
      // A program without the extension loads only its start page: one program per page.
      program.reset();
      sandboxed_start = run.sandboxed;
      program = start(run.channel);
      keys = program->wait_report("invoke-key", 10s);
      ASSERT_TRUE(keys) << run.name;
    } else if (run.sandboxed) {
      program->navigate("main-content", std::string(kHost) + "/papers/sandboxed");
      ASSERT_TRUE(wait_result("loaded", "/papers/sandboxed", 120s));
    }
    program->eval("main-content", table_script(run.name));
    const json got = wait_case(run.name);
    EXPECT_EQ(field(got, "origin", run.name), run.sandboxed ? "null" : kHost);
    EXPECT_EQ(field(got, "stalled", run.name), nullptr);
    const json settled = field(got, "results", run.name);
    for (const auto& row : kRows) {
      for (const char* kind : kKinds) {
        const bool bytes = std::string(kind) == "bytes" || std::string(kind) == "data view";
        if (row.payload && std::string(kind) != "json") continue;
        const std::string name = std::string(row.what) + ", " + kind;
        json want = kTrio;
        want.insert(want.begin(), bytes && row.bytes_answer ? row.bytes_answer : row.answer);
        EXPECT_EQ(settled.is_object() ? settled.value(name, json()) : json(), want)
            << run.name << ": " << name;
      }
    }
    // No page code ever found an event as a call settled, so none found the bridge's element;
    // and each of them did run.
    EXPECT_EQ(field(got, "seen", run.name), json::array()) << run.name;
    const json looked = field(got, "looked", run.name);
    for (const char* where : {"in .then", "after await", "then", "Symbol(Symbol.hasInstance)"}) {
      EXPECT_GT(looked.is_object() ? looked.value(where, 0) : 0, 0) << run.name << ": " << where;
    }
    const std::string text = got.dump();
    for (const char* secret : {"key", "relay", "link"}) {
      EXPECT_EQ(text.find(keys->value(secret, "?")), std::string::npos)
          << run.name << ": the page saw the " << secret << " key";
    }
  }
}

TEST_F(IpcPaths, NoPageScriptSeesTheBridgesKeysNorLosesItsBridgeAroundAReopenedDocument) {
  // Calls of every kind, before, during and after a reopened document; the reopened one made
  // between document.open() and the parser's first element, where the page listens afresh.
  const char* reopen = R"JS((async () => {
    const calls = async () => {
      const ipc = window.__TAVRIN_SHELL_IPC__;
      const view = new DataView(new TextEncoder().encode('..view').buffer, 2);
      return [...await __trio(),
              await __settle(ipc.invoke('e2e_echo', view), 'view'),
              await __settle(ipc.invoke('e2e_echo', {tag: 'huge', pad: 'j'.repeat(3 << 19)}), 'huge')];
    };
    const before = await calls();
    document.open();
    __spy('gap');
    const gap = calls();
    document.write('<!doctype html><p>reopened</p>');
    document.close();
    const during = await gap;
    __spy('reopened');
    const after = await calls();
    // Every global, and the source of the entry's own functions.
    const globals = [String(__TAVRIN_SHELL_IPC__.invoke), String(__TAVRIN_SHELL_IPC__.reattach)];
    for (const name of Object.getOwnPropertyNames(window)) {
      try {
        globals.push(name + '=' + String(window[name]));
      } catch (error) {}
    }
    __result({case: 'reopened', before, during, after, captured: __captured, globals,
              html: document.documentElement.outerHTML});
  })();)JS";
  const json all_answered =
      json::array({"answered", "answered", "bytes 1000", "answered", "answered"});
  for (const bool channel : {true, false}) {
    const std::string name = channel ? "with the channel" : "without the channel";
    SCOPED_TRACE(name);
    spied_start = !channel;
    auto program = start(channel);
    const auto keys = program->wait_report("invoke-key", 10s);
    ASSERT_TRUE(keys) << name;
    if (channel) {
      program->navigate("main-content", std::string(kHost) + "/papers/spied");
      ASSERT_TRUE(wait_result("loaded", "/papers/spied", 120s)) << name;
    }
    program->eval("main-content", reopen);
    const json got = wait_case("reopened");
    for (const char* stage : {"before", "during", "after"})
      EXPECT_EQ(field(got, stage, name), all_answered) << name << ", " << stage;
    // The spies did listen, at every stage.
    const std::string seen = field(got, "captured", name).dump();
    for (const char* stage : {"first", "gap", "reopened"}) {
      EXPECT_NE(seen.find(std::string(stage) + " window capturing tavrin-ipc-call: " + stage +
                          " control"),
                std::string::npos)
          << name << ": " << stage;
    }
    // None of what the page saw holds a key.
    const std::string text = got.dump();
    for (const char* secret : {"key", "relay", "link"}) {
      const std::string value = keys->value(secret, "");
      ASSERT_FALSE(value.empty()) << secret;
      EXPECT_EQ(text.find(value), std::string::npos)
          << name << ": the page saw the " << secret << " key: " << seen.substr(0, 4000);
    }
  }
}

// A page that holds the relay's element (the harness hands it over, with the tags of the replies
// the relay sends there) and knows the invoke key: it listens there, forges replies for its own
// pending calls and calls with its next number there, and asks the IPC scheme itself with a
// right head.
std::string wall_script(const std::string& key) {
  return R"JS((async () => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const KEY = )JS" +
         json(key).dump() + R"JS(;
  const text = (s) => new TextEncoder().encode(s);
  const view = (s) => new DataView(text('..' + s).buffer, 2);
  let line = null;
  let tag = '';
  addEventListener('tavrin-e2e-line', (e) => { line = e.relatedTarget; });
  addEventListener('tavrin-e2e-tag', (e) => { tag = e.detail; });
  const out = {case: 'wall'};
  // A call the relay answers: the element and the document's id come with its reply.
  out.first = await __settle(ipc.invoke('e2e_echo', view('first')), 'first');
  out.held = line ? line.nodeName : null;
  if (!line) {
    __result(out);
    return;
  }
  const [doc, number] = tag.split(' ');
  let next = Number(number) + 1;
  const heard = [];
  for (const type of ['tavrin-ipc-call', 'tavrin-ipc-reply', 'tavrin-ipc-wake']) {
    for (const capture of [true, false]) {
      line.addEventListener(type, (e) => {
        let detail = e.detail;
        try {
          detail = typeof detail === 'string' ? detail : JSON.stringify(detail);
        } catch (error) {}
        heard.push(type + ': ' + String(detail).slice(0, 2000));
      }, capture);
    }
  }
  const guess = 'f'.repeat(64);
  // Replies for two pending calls, a JSON one and one the relay sends, in every shape.
  const json = ipc.invoke('e2e_echo', {tag: 'json'});
  const relayed = ipc.invoke('e2e_echo', view('relayed'));
  for (const n of [next, next + 1]) {
    for (const prefix of ['', guess]) {
      const forged = prefix + doc + ' ' + n;
      for (const detail of [forged + '\nj{"tag":"forged"}', forged + '\neforged',
                            [forged, text('forged').buffer]]) {
        line.dispatchEvent(new CustomEvent('tavrin-ipc-reply', {detail}));
      }
    }
  }
  out.replies = [await __settle(json, 'json'), await __settle(relayed, 'relayed')];
  next += 2;
  // Calls with the right key and the page's next number, then the page's own call of that number.
  const head = JSON.stringify([next, doc, KEY, 'e2e_echo']);
  for (const prefix of ['', guess]) {
    for (const detail of [prefix + head + '\n{"tag":"forged"}', [prefix + head, text('forged:')]])
      line.dispatchEvent(new CustomEvent('tavrin-ipc-call', {detail, cancelable: true}));
  }
  out.calls = [await __settle(ipc.invoke('e2e_echo', {tag: 'own'}), 'own')];
  next += 1;
  // The IPC scheme, with the right head and without the relay key, then the own call again.
  out.scheme = [];
  for (const relay of [null, guess, KEY]) {
    const headers = {'X-Tavrin-Head': encodeURIComponent(JSON.stringify([next, doc, KEY, 'e2e_echo'])),
                     'X-Tavrin-Payload': 'json'};
    if (relay) headers['X-Tavrin-Relay'] = relay;
    out.scheme.push(await fetch('tavrin-ipc://localhost/', {method: 'POST', headers,
                                                            body: '{"tag":"forged"}'})
        .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed: ' + String(e)));
  }
  out.calls.push(await __settle(ipc.invoke('e2e_echo', {tag: 'own'}), 'own'));
  out.after = await __trio();
  out.heard = heard;
  __result(out);
})();)JS";
}

TEST_F(IpcPaths, APageThatHoldsTheBridgesElementReadsNothingThereAndForgesNothing) {
  for (const bool channel : {true, false}) {
    const std::string name = channel ? "with the channel" : "without the channel";
    SCOPED_TRACE(name);
    auto program = start(channel, {{"TAVRIN_E2E_REPORT_COMMANDS", "1"}});
    const auto keys = program->wait_report("invoke-key", 10s);
    ASSERT_TRUE(keys) << name;
    ASSERT_TRUE(program->ask({{"webview", "main-content"}, {"reveal_line", true}}, "line-revealed"))
        << name;
    // The start page again, now with the harness's script (a program without the extension
    // loads no other page).
    forget_results();
    program->navigate("main-content", std::string(kHost) + "/papers");
    ASSERT_TRUE(wait_result("loaded", "/papers", 120s)) << name;
    program->eval("main-content", wall_script(keys->value("key", "")));
    const json got = wait_case("wall");
    EXPECT_EQ(field(got, "first", name), "answered");
    ASSERT_EQ(field(got, "held", name), "I") << name << ": the harness handed over no element";
    EXPECT_EQ(field(got, "replies", name), json::array({"answered", "answered"})) << name;
    EXPECT_EQ(field(got, "calls", name), json::array({"answered", "answered"})) << name;
    EXPECT_EQ(field(got, "scheme", name),
              json::array({"403 invalid IPC call", "403 invalid IPC call", "403 invalid IPC call"}))
        << name;
    EXPECT_EQ(field(got, "after", name), kTrio) << name;
    EXPECT_EQ(field(got, "heard", name), json::array()) << name;
    // Nothing forged was served; the page's own calls were.
    std::vector<std::string> echoed;
    for (const auto& command : program->reports("command"))
      if (command.value("command", "") == "e2e_echo") echoed.push_back(command.value("tag", ""));
    const std::vector<std::string> want = {"first", "json", "relayed", "own",
                                           "own",   "trio", "trio"};
    EXPECT_EQ(echoed, want) << name;
  }
}

}  // namespace
