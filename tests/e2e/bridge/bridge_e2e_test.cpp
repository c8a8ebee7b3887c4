// The page bridge in the real program under Xvfb. A loopback server on port 3001 stands in for the
// web application; it answers for both "localhost" and "127.0.0.1", so one server gives an admitted
// origin and a look-alike that is not, and a cross-origin frame inside an admitted page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/report_field.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::field;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kAdmittedHost = "http://localhost:3001";
constexpr const char* kLookAlikeHost = "http://127.0.0.1:3001";

// Every page of the stand-in reports where it landed, and gives the tests a short way to report.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title><script>
window.__e2eReport = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
addEventListener('load', () => window.__e2eReport({ landed: location.href }));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

// A frame that learnt the invoke key (from its own address) and tries every way in: its own entry,
// the top page's entry, and a raw call to the IPC scheme carrying the key and a place among the
// page's calls, as the relay would send it. It tells its own server what happened.
constexpr const char* kFrame = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
(async () => {
  const params = new URLSearchParams(location.search);
  const seen = { where: params.get('where'), own: typeof window.__TAVRIN_SHELL_IPC__,
                 handler: typeof (window.webkit && window.webkit.messageHandlers.tavrinIpc),
                 channel: typeof window.__tavrinIpcChannel };
  try {
    seen.top = typeof window.top.__TAVRIN_SHELL_IPC__;
    seen.topChannel = typeof window.top.__tavrinIpcChannel;
  } catch (error) {
    seen.top = 'threw';
  }
  try {
    const response = await fetch('tavrin-ipc://localhost/e2e_report', {
      method: 'POST',
      headers: { 'X-Tavrin-Head': encodeURIComponent(JSON.stringify(
                     [0, 'frame', params.get('key'), 'e2e_report'])),
                 'X-Tavrin-Payload': 'json' },
      body: JSON.stringify({ fromFrame: params.get('where') }),
    });
    seen.status = response.status;
    seen.text = await response.text();
  } catch (error) {
    seen.fetchError = String(error);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(seen) });
})();
</script></head><body>frame</body></html>)HTML";

// The loopback web application: records what frames told it.
class StandIn {
 public:
  StandIn() {
    server_.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kFrame, "text/html; charset=utf-8");
    });
    server_.Post("/result", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      results_.push_back(json::parse(request.body, nullptr, false));
      response.set_content("ok", "text/plain");
    });
    server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    bound_ = server_.bind_to_port("127.0.0.1", 3001);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StandIn() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::optional<json> wait_result(const std::string& where, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& r : results_)
          if (r.is_object() && r.value("where", "") == where) return r;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
  std::mutex mutex_;
  std::vector<json> results_;
};

// A report the page made with {"case": name, ...}.
auto report_of_case(const std::string& name) {
  return [name](const json& r) {
    return r["payload"].is_object() && r["payload"].value("case", "") == name;
  };
}

// Calls `command` with `args` from `webview` and reports the outcome as case `name`.
std::string call_and_report(const std::string& name, const std::string& command,
                            const std::string& args) {
  return "window.__TAVRIN_SHELL_IPC__.invoke(" + json(command).dump() + ", " + args +
         ").then((value) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {case: " +
         json(name).dump() +
         ", value})).catch((error) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {case: " +
         json(name).dump() + ", error: String(error)}));";
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }

  // Starts the program on `host` and waits until its content page has landed.
  std::unique_ptr<ProgramRun> start(const std::string& host,
                                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("TAVRIN_E2E_HOST", host);
    auto program = std::make_unique<ProgramRun>(root.path(), std::move(extra));
    auto landed = program->wait_report_if("ipc", [](const json& r) {
      return r.value("webview", "") == "main-content" && r["payload"].contains("landed");
    });
    EXPECT_TRUE(landed) << "the stand-in's start page never loaded";
    if (landed) {
      EXPECT_EQ(field(field(*landed, "payload", "landed"), "landed", "landed"),
                host + std::string("/papers"));
    }
    // The toolbar page too has loaded (and called in) once the harness reports ready.
    EXPECT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
    return program;
  }

  // Evaluates `script` in `webview` and waits for the report of case `name`.
  static json run_case(ProgramRun& program, const std::string& webview, const std::string& name,
                       const std::string& script,
                       std::chrono::seconds deadline = std::chrono::seconds(60)) {
    program.eval(webview, script);
    auto r = program.wait_report_if("ipc", report_of_case(name), deadline);
    if (r) return (*r)["payload"];
    ADD_FAILURE() << "the case " << name << " never reported";
    return json{{"missing", name}};
  }

  tavrin::testing::TempFolder root;
  StandIn stand_in;
};

// Commands the access table grants to the web application, with arguments that make them answer.
struct GrantedCall {
  const char* command;
  const char* args;
  const char* answer;  // the reply, as compact JSON
};
constexpr GrantedCall kGranted[] = {
    {"plugin:notification|is_permission_granted", "{}", "true"},
    {"set_desktop_navigation_state", "{canGoBack: false, canGoForward: false}", "null"},
};

TEST_F(Bridge, PagesOfTheLocalSchemeAndTheAdmittedHostAreAnswered) {
  auto program = start(kAdmittedHost);
  for (const auto& call : kGranted) {
    for (const char* webview : {"main-toolbar", "main-content"}) {
      const std::string name = std::string(call.command) + "@" + webview;
      auto got = run_case(*program, webview, name, call_and_report(name, call.command, call.args));
      EXPECT_FALSE(got.contains("error")) << name << ": " << got.dump();
      EXPECT_EQ(field(got, "value", name).dump(), call.answer) << name;
    }
  }
  // The shell saw each caller's own top-level page.
  auto toolbar = program->wait_report_if(
      "ipc", report_of_case(std::string(kGranted[0].command) + "@main-toolbar"));
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(field(*toolbar, "url", "toolbar"), "tavrin://localhost/toolbar.html");
}

TEST_F(Bridge, APageOfTheLoopbackAddressIsRefusedWithTheAccessText) {
  auto program = start(kLookAlikeHost);
  for (const auto& call : kGranted) {
    const std::string name = call.command;
    auto got =
        run_case(*program, "main-content", name, call_and_report(name, call.command, call.args));
    EXPECT_EQ(got.value("error", ""), "Command " + name + " not allowed by ACL") << got.dump();
    EXPECT_FALSE(got.contains("value"));
  }
}

TEST_F(Bridge, OnlyTheTopFrameCanCall) {
  auto program = start(kAdmittedHost, {{"TAVRIN_E2E_REVEAL_INVOKE_KEY", "1"}});
  auto key = program->wait_report("invoke-key", 5s);
  ASSERT_TRUE(key);
  const std::string secret = field(*key, "key", "invoke-key");

  // Frames of another origin and of the page's own origin, both told the key.
  struct FrameCase {
    const char* where;
    const char* origin;
  };
  const FrameCase frames[] = {{"cross", kLookAlikeHost}, {"same", kAdmittedHost}};
  for (const auto& frame : frames) {
    const std::string src =
        std::string(frame.origin) + "/frame?where=" + frame.where + "&key=" + secret;
    program->eval("main-content", "{const f = document.createElement('iframe'); f.src = " +
                                      json(src).dump() + "; document.body.appendChild(f);}");
  }

  auto cross = stand_in.wait_result("cross", 30s);
  ASSERT_TRUE(cross) << "the cross-origin frame never reported";
  EXPECT_EQ(field(*cross, "own", "cross"), "undefined") << "a frame gets no entry of its own";
  EXPECT_EQ(field(*cross, "handler", "cross"), "undefined")
      << "the native handler lives in another world";
  EXPECT_EQ(field(*cross, "channel", "cross"), "undefined")
      << "only the top frame gets the native channel";
  EXPECT_EQ(field(*cross, "top", "cross"), "threw") << "nor may it reach the top page's";
  EXPECT_EQ(field(*cross, "status", "cross"), 403) << cross->dump();
  EXPECT_EQ(field(*cross, "text", "cross"), "invalid IPC call")
      << "only the relay's requests are taken";

  auto same = stand_in.wait_result("same", 30s);
  ASSERT_TRUE(same) << "the same-origin frame never reported";
  EXPECT_EQ(field(*same, "own", "same"), "undefined") << "a frame gets no entry of its own";
  EXPECT_EQ(field(*same, "handler", "same"), "undefined");
  // A same-origin frame can script the top page's entry anyway, but its own requests are not the
  // relay's either.
  EXPECT_EQ(field(*same, "top", "same"), "object");
  EXPECT_EQ(field(*same, "channel", "same"), "undefined");
  EXPECT_EQ(field(*same, "topChannel", "same"), "undefined")
      << "the entry takes the channel off the window";
  EXPECT_EQ(field(*same, "status", "same"), 403) << same->dump();

  // Nothing reached the program from frames.
  std::vector<std::string> from_frames;
  for (const auto& r : program->reports("ipc")) {
    if (r["payload"].is_object() && r["payload"].contains("fromFrame"))
      from_frames.push_back(r["payload"]["fromFrame"]);
  }
  EXPECT_EQ(from_frames, std::vector<std::string>{});
}

TEST_F(Bridge, LinksAndNewWindowsLeaveTheWebView) {
  auto program = start(kAdmittedHost, {{"TAVRIN_E2E_RECORD_OPENER", "1"}});
  const std::string trusted = std::string("https://") + tavrin::config::kCorporateHost + "/docs";

  // A same-origin link to a site page, then window.open of an untrusted and of a trusted host.
  program->eval("main-content", R"JS(
    const link = document.createElement('a');
    link.href = '/pricing';
    link.textContent = 'pricing';
    document.body.appendChild(link);
    link.click();
  )JS");
  auto opened = program->wait_report_if(
      "opened", [](const json& r) { return r.value("url", "") == "http://localhost:3001/pricing"; },
      20s);
  EXPECT_TRUE(opened) << "the link did not reach the system opener";

  program->eval("main-content", "window.open('https://untrusted.invalid/x'); window.open(" +
                                    json(trusted).dump() + ");");
  ASSERT_TRUE(program->wait_report_if(
      "opened", [&](const json& r) { return r.value("url", "") == trusted; }, 20s))
      << "the trusted window.open never reached the opener";

  std::vector<std::string> urls;
  for (const auto& r : program->reports("opened")) urls.push_back(r["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://localhost:3001/pricing", trusted}));

  auto still = run_case(*program, "main-content", "where",
                        "window.__e2eReport({case: 'where', href: location.href, "
                        "frames: window.length});");
  EXPECT_EQ(field(still, "href", "where"), "http://localhost:3001/papers")
      << "the web view stayed where it was";
  // The page itself must never have loaded (the navigation end-to-end tests check that its
  // request never left either).
  std::vector<std::string> landed;
  for (const auto& r : program->reports("ipc")) {
    if (r["payload"].is_object() && r["payload"].contains("landed"))
      landed.push_back(r["payload"]["landed"]);
  }
  EXPECT_EQ(landed, std::vector<std::string>{"http://localhost:3001/papers"});
}

TEST_F(Bridge, PushesReachTheToolbarPageFunctions) {
  auto program = start(kAdmittedHost);
  // The toolbar page's own functions, replaced by spies that report what they were given.
  auto spied = run_case(*program, "main-toolbar", "spied", R"JS(
    for (const name of ['__tavrinDesktopSetToolbarState', '__tavrinDesktopSetNavigationState']) {
      window[name] = (state) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report',
                                                                   {case: 'pushed', name, state});
    }
    window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {case: 'spied'});
  )JS");
  ASSERT_FALSE(spied.contains("missing"));

  struct Push {
    const char* command;
    const char* args;
    const char* function;
    json state;
  };
  const Push pushes[] = {
      {"set_desktop_toolbar_state",
       "{showSidebarToggle: true}",
       "__tavrinDesktopSetToolbarState",
       {{"showSidebarToggle", true}}},
      {"set_desktop_navigation_state",
       "{canGoBack: true, canGoForward: false}",
       "__tavrinDesktopSetNavigationState",
       {{"canGoBack", true}, {"canGoForward", false}}},
  };
  for (const auto& push : pushes) {
    auto reply = run_case(*program, "main-content", push.command,
                          call_and_report(push.command, push.command, push.args));
    EXPECT_EQ(field(reply, "value", push.command), nullptr) << reply.dump();
    auto pushed = program->wait_report_if(
        "ipc",
        [&](const json& r) {
          return r["payload"].is_object() && r["payload"].value("name", "") == push.function;
        },
        20s);
    ASSERT_TRUE(pushed) << push.function << " was never called";
    EXPECT_EQ(field(*pushed, "webview", push.function), "main-toolbar");
    EXPECT_EQ(field(field(*pushed, "payload", push.function), "state", push.function), push.state)
        << push.function;
  }
}

TEST_F(Bridge, RawBytesOf64MiBReachThePageIntactAsAnArrayBuffer) {
  auto program = start(kAdmittedHost);
  auto got = run_case(*program, "main-content", "bytes", R"JS(
    (async () => {
      let seen;
      try {
        const reply = await window.__TAVRIN_SHELL_IPC__.invoke('e2e_bytes', {size: 64 * 1024 * 1024});
        const view = new Uint8Array(reply);
        let firstBad = -1;
        for (let i = 0; i < view.length; i++) {
          if (view[i] !== ((i ^ (i >>> 8) ^ (i >>> 16)) & 255)) { firstBad = i; break; }
        }
        seen = {arrayBuffer: reply instanceof ArrayBuffer, length: reply.byteLength, firstBad};
      } catch (error) {
        seen = {error: String(error)};
      }
      window.__e2eReport({case: 'bytes', ...seen});
    })();
  )JS",
                      // A sanitized build on a busy machine has taken nearly two minutes.
                      std::chrono::seconds(300));
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(field(got, "arrayBuffer", "bytes"), true);
  EXPECT_EQ(field(got, "length", "bytes"), 64 * 1024 * 1024);
  EXPECT_EQ(field(got, "firstBad", "bytes"), -1);
}

}  // namespace
