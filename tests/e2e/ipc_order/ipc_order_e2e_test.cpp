// The page bridge keeps the page's order in the real program: calls fired without awaiting their
// replies are served in the order the page made them, whatever their size, payload kind or run
// mode, and each reply still reaches its own promise.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>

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

// Must name the port that the fixture's LoopbackServer binds, 3001; the program gets this address
// through TAVRIN_E2E_HOST.
constexpr const char* kHost = "http://localhost:3001";
constexpr std::uint32_t kSeed = 20240611;
constexpr int kChunks = 200;
// A size is drawn as 1 + next % kMaxChunk, so a chunk is never empty: a remainder of 0 gives 1
// byte and 524287 gives the full 524288.
constexpr std::uint32_t kMaxChunk = 524288;

// The generator both sides share (mulberry32): chunk sizes from 1 to kMaxChunk, then the bytes.
class Mulberry {
 public:
  explicit Mulberry(std::uint32_t seed) : state_(seed) {}
  // The arithmetic relies on std::uint32_t wrapping modulo 2^32, which the page's script
  // reproduces with Math.imul and >>> 0. A change to a constant or shift here has to be made in
  // kPage too, or the expected bytes no longer match the saved ones.
  std::uint32_t next() {
    state_ += 0x6D2B79F5u;
    std::uint32_t t = state_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return t ^ (t >> 14);
  }

 private:
  std::uint32_t state_;
};

// The load handler's "landed" report is what start() waits for before a test evaluates anything
// here. __chunks draws all sizes before the first data byte, and the chunk test replays the
// generator in that same order. A failure inside it is reported under the same case name, so the
// test sees the error text instead of waiting for the timeout.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>order</title><script>
const ipc = () => window.__TAVRIN_SHELL_IPC__;
const report = (payload) => ipc().invoke('e2e_report', payload);
const mulberry = (seed) => {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
};
const base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
// Fires every chunk without awaiting, then awaits them all and completes.
window.__chunks = async (seed, count, max) => {
  try {
    const token = await ipc().invoke('begin_native_save', {suggestedName: 'order.bin'});
    const next = mulberry(seed);
    const sizes = [];
    for (let i = 0; i < count; i++) sizes.push(1 + (next() % max));
    const sent = [];
    for (const size of sizes) {
      const bytes = new Uint8Array(size);
      for (let j = 0; j < size; j++) bytes[j] = next() & 255;
      sent.push(ipc().invoke('append_native_save_chunk', {token, chunkBase64: base64(bytes)}));
    }
    const replies = await Promise.all(sent);
    const done = await ipc().invoke('complete_native_save', {token});
    report({case: 'chunks', nulls: replies.filter((r) => r === null).length, done});
  } catch (error) {
    report({case: 'chunks', error: String(error)});
  }
};
addEventListener('load', () => report({landed: location.href}));
</script></head><body><h1>order</h1></body></html>)HTML";

// Fires `calls` ([tag, kind, size]) from whatever page runs it, without awaiting, then reports
// which call each reply came back to.
std::string fire(const std::string& name, const json& calls) {
  // The dumped JSON is spliced in as JavaScript literals, which takes care of quoting. A bytes
  // call recovers its tag by splitting at the first colon, so tags must not contain one. A command
  // call yields its tag whether it resolves or rejects: only the arrival of its reply counts, not
  // the command's outcome.
  return R"JS((async () => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const report = (payload) => ipc.invoke('e2e_report', payload);
  const text = (s) => new TextEncoder().encode(s);
  const untext = (buffer) => new TextDecoder().decode(buffer);
  const name = )JS" +
         json(name).dump() + ";\n  const calls = " + calls.dump() + R"JS(;
  try {
    const replies = await Promise.all(calls.map(([tag, kind, size]) => {
      if (kind === 'bytes') {
        return ipc.invoke('e2e_echo', text(tag + ':' + 'b'.repeat(size)))
            .then((buffer) => untext(buffer).split(':')[0]);
      }
      if (kind === 'command') return ipc.invoke(tag, {}).then(() => tag, () => tag);
      return ipc.invoke('e2e_echo', {tag, pad: 'j'.repeat(size)}).then((echo) => echo.tag);
    }));
    report({case: name, replies});
  } catch (error) {
    report({case: name, error: String(error)});
  }
})();)JS";
}

// Binary mode keeps every byte as saved. A file that can't be opened gives an empty string, which
// the chunk test then reports as a size mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IpcOrder : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no program is started against
  // a server that isn't ours.
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }
  // No genuine call was refused on its way in, however busy the machine.
  void TearDown() override {
    // Each test holds its ProgramRun in a local of the test body, so that object is already
    // destroyed when the log is read here.
    std::ifstream in(root.path() / "stderr.log");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  }

  std::unique_ptr<ProgramRun> start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("TAVRIN_E2E_HOST", kHost);
    extra.emplace_back("TAVRIN_E2E_REPORT_COMMANDS", "1");
    auto program = std::make_unique<ProgramRun>(root.path(), std::move(extra), TAVRIN_E2E_HARNESS,
                                                std::vector<std::string>{}, true);
    // Both views have to be loaded before a test calls eval on them: this waits for the content
    // page, the next check for the toolbar. They are EXPECT checks because ASSERT macros can't be
    // used in a function that returns a value.
    EXPECT_TRUE(program->wait_report_if("ipc", [](const json& r) {
      return r.value("webview", "") == "main-content" && r["payload"].contains("landed");
    })) << "the stand-in page never loaded";
    EXPECT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
    return program;
  }

  static json wait_case(ProgramRun& program, const std::string& name) {
    auto r = program.wait_report_if(
        "ipc",
        [&](const json& r) {
          // The is_object test comes first because value() throws on JSON that is not an object,
          // and a page may report any payload.
          return r["payload"].is_object() && r["payload"].value("case", "") == name;
        },
        // Long: two hundred chunks take minutes when every core is busy.
        300s);
    if (r) return (*r)["payload"];
    ADD_FAILURE() << "the case " << name << " never reported";
    // Callers look for the "missing" key next to "error", so a timeout ends the test there instead
    // of failing on absent fields.
    return json{{"missing", name}};
  }

  // The tags of the calls served from `webview`, in the order the program was handed them.
  static std::vector<std::string> served(const ProgramRun& program, const std::string& webview,
                                         const std::vector<std::string>& tags) {
    std::vector<std::string> order;
    for (const auto& r : program.reports("command")) {
      if (r.value("webview", "") != webview) continue;
      // Calls without a tag are known by their command name, which is how get_zotero_status is
      // matched. The filter below drops the page's own e2e_report calls, while a call served twice
      // stays in twice and breaks the comparison.
      const std::string tag = r.value("tag", r.value("command", ""));
      if (std::find(tags.begin(), tags.end(), tag) != tags.end()) order.push_back(tag);
    }
    return order;
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::LoopbackServer stand_in{
      3001, [](httplib::Server& http) {
        http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kPage, "text/html; charset=utf-8");
        });
      }};
};

TEST_F(IpcOrder, TwoHundredChunksFiredWithoutAwaitingAreSavedInOrder) {
  const fs::path target = root.path() / "exports" / "order.bin";
  fs::create_directories(target.parent_path());
  auto program = start({{"TAVRIN_E2E_SAVE_TARGET", target.string()}});
  program->eval("main-content", "window.__chunks(" + std::to_string(kSeed) + ", " +
                                    std::to_string(kChunks) + ", " + std::to_string(kMaxChunk) +
                                    ");");
  const json got = wait_case(*program, "chunks");
  ASSERT_FALSE(got.contains("error") || got.contains("missing")) << got.dump();
  // The page counts the append replies that are exactly null, so one chunk answered otherwise
  // makes this fall below 200.
  EXPECT_EQ(field(got, "nulls", "chunks"), kChunks);
  EXPECT_EQ(field(got, "done", "chunks"), nullptr);

  Mulberry next(kSeed);
  std::vector<std::uint32_t> sizes;
  // All sizes are drawn before any byte, as in the page; mixing the two loops would take different
  // values from the stream.
  for (int i = 0; i < kChunks; ++i) sizes.push_back(1 + next.next() % kMaxChunk);
  std::string expected;
  // The cast keeps the low eight bits, the same as the page's "& 255".
  for (const auto size : sizes)
    for (std::uint32_t j = 0; j < size; ++j) expected.push_back(static_cast<char>(next.next()));
  const std::string saved = read_file(target);
  EXPECT_EQ(saved.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps tens of megabytes of data out of the failure message.
  EXPECT_TRUE(saved == expected) << "the saved file holds the chunks in another order";
}

TEST_F(IpcOrder, MixedCallsAreServedInPageOrder) {
  auto program = start();
  struct Call {
    std::string tag;
    const char* kind;  // "json", "bytes", or "command" (tag is a real command)
    int size;
  };
  // Each case puts the slower call first: 4 << 20 is 4194304 padding characters against 1. Serving
  // calls as their bodies arrive would let the second overtake. One program runs all cases and its
  // command reports are read again for each, so tags must differ between cases.
  struct Case {
    const char* name;
    std::vector<Call> calls;
  } cases[] = {
      {"large json, small bytes", {{"j-large", "json", 4 << 20}, {"b-small", "bytes", 1}}},
      {"large bytes, small json", {{"b-large", "bytes", 4 << 20}, {"j-small", "json", 1}}},
      {"large bytes, small bytes", {{"b-first", "bytes", 4 << 20}, {"b-second", "bytes", 1}}},
      {"a main-thread command after a task command",
       {{"get_zotero_status", "command", 0}, {"get_desktop_info", "command", 0}}},
  };
  for (const auto& c : cases) {
    json calls = json::array();
    std::vector<std::string> tags;
    for (const auto& call : c.calls) {
      calls.push_back({call.tag, call.kind, call.size});
      tags.push_back(call.tag);
    }
    program->eval("main-content", fire(c.name, calls));
    const json got = wait_case(*program, c.name);
    ASSERT_FALSE(got.contains("error") || got.contains("missing")) << c.name << got.dump();
    // Promise.all keeps the order of the calls whatever order they finish in, so a difference here
    // means a reply settled the wrong promise. The next check is the one for serving order.
    EXPECT_EQ(field(got, "replies", c.name), json(tags))
        << c.name << ": a reply reached another call";
    EXPECT_EQ(served(*program, "main-content", tags), tags) << c.name;
  }
}

TEST_F(IpcOrder, TwoWebViewsInterleavedKeepTheirOwnOrders) {
  auto program = start();
  std::map<std::string, std::vector<std::string>> tags;
  for (const char* view : {"main-toolbar", "main-content"}) {
    json calls = json::array();
    // The padding is 0 for i = 0, climbs to 293003 at i = 37 and wraps to 922 at i = 38, so a
    // short call directly follows the longest.
    for (int i = 0; i < 40; ++i) {
      const std::string tag = std::string(view) + "-" + std::to_string(i);
      // Every fifth call carries bytes; sizes vary so that bodies finish out of order.
      calls.push_back({tag, i % 5 == 0 ? "bytes" : "json", (i * 7919) % 300000});
      tags[view].push_back(tag);
    }
    // Both views are fired before either is waited for, so their calls can overlap. The script
    // needs only the bridge object, which is why it also runs in the toolbar's own page.
    program->eval(view, fire(std::string("interleaved ") + view, calls));
  }
  for (const auto& [view, expected] : tags) {
    const json got = wait_case(*program, "interleaved " + view);
    ASSERT_FALSE(got.contains("error") || got.contains("missing")) << view << got.dump();
    EXPECT_EQ(field(got, "replies", view), json(expected)) << view;
    // Order is compared within one view only; how the two views' calls interleave is left open.
    EXPECT_EQ(served(*program, view, expected), expected) << view;
  }
}

}  // namespace
