// main-content's top-level navigations are decided before their requests leave. Two recording
// loopback servers: the web application's stand-in on port 3001 (the pinned host) and a foreign
// site on port 3002; the system opener only records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.hpp"
#include "e2e/harness/connect_proxy.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/secret_service.hpp"
#include "e2e/harness/web_processes.hpp"
#include "e2e/harness/window_manager.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHost = "http://localhost:3001";

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {landed: location.href}));
</script></head><body>page</body></html>)HTML";

// The server's own answer to a request without an account.
constexpr const char* kLocked = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {unauthorized: document.body.innerText}));
</script></head><body>the server says no</body></html>)HTML";

// Two opaque-origin frames that take the top-level document to about:srcdoc on a click: a sandboxed
// srcdoc frame allowed to navigate the top on a user's click, and a data: frame. The page reports
// whether the bridge is there in full.
constexpr const char* kFrames = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { margin: 0 } iframe { position: absolute; top: 0; width: 400px; height: 300px; border: 0 }
</style><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {
  landed: location.href,
  bridge: typeof window.__tavrinDesktopNavigateSameOrigin + ' ' + typeof window.__tavrinDesktopSetUpdateTooltip,
}));
</script></head><body>
<iframe style="left: 0" sandbox="allow-scripts allow-top-navigation-by-user-activation"
  srcdoc="<body style='margin:0;height:300px' onclick='top.location.href=&quot;about:srcdoc&quot;'>srcdoc</body>"></iframe>
<iframe style="left: 500px" src="data:text/html,<body style='margin:0;height:300px' onclick='top.location.href=&quot;about:srcdoc&quot;'>data</body>"></iframe>
</body></html>)HTML";

// Calls the program every 2 ms while its own top-level navigations to refused paths and hosts are
// refused one after another; reports how many calls were answered and how many refused.
constexpr const char* kBusy = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
addEventListener('load', () => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const refused = ['/pricing?busy', 'http://127.0.0.1:3002/refused', '/docs/busy', 'https://foreign.example/'];
  let answered = 0, denied = [], sent = 0, step = 0;
  const call = setInterval(() => {
    if (sent >= 600) return;
    sent++;
    ipc.invoke('set_desktop_navigation_state', {canGoBack: false, canGoForward: false})
      .then(() => answered++, (e) => { denied.push(String(e)); answered++; })
      .then(() => {
        if (answered < 600) return;
        clearInterval(call);
        ipc.invoke('e2e_report', {busy: {answered, denied: denied.slice(0, 5), refusals: denied.length}});
      });
  }, 2);
  const away = setInterval(() => {
    if (answered >= 600) return clearInterval(away);
    location.href = refused[step++ % refused.length];
  }, 15);
});
</script></head><body>busy</body></html>)HTML";

// Reports each time it is shown, a return through the history included.
constexpr const char* kShown = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
addEventListener('pageshow', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {landed: location.href}));
</script></head><body>shown</body></html>)HTML";

// Answers as a page that asks for a browsing context group of its own, which moves a navigation
// into a new web process; with `embedder`, as one that isolates itself across origins as well.
void isolate(httplib::Response& response, const char* page, bool embedder) {
  response.set_header("Cross-Origin-Opener-Policy", "same-origin");
  if (embedder) response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
  response.set_content(page, "text/html; charset=utf-8");
}

// Serves pages and remembers every path it was asked for, query included.
class RecordingServer {
 public:
  explicit RecordingServer(int port) {
    auto& http = server.http;
    http.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      std::string target = request.path;
      if (!request.params.empty()) {
        std::string query;
        for (const auto& [k, v] : request.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        target += "?" + query;
      }
      requests_.push_back(target);
      if (request.has_header("Authorization"))
        authorizations_.push_back(request.get_header_value("Authorization"));
    });
    http.Get("/papers/locked", [](const httplib::Request&, httplib::Response& response) {
      response.status = 401;
      response.set_header("WWW-Authenticate", R"(Basic realm="Tavrin")");
      response.set_content(kLocked, "text/html; charset=utf-8");
    });
    http.Get("/papers/frames", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kFrames, "text/html; charset=utf-8");
    });
    http.Get("/papers/busy", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kBusy, "text/html; charset=utf-8");
    });
    http.Get("/papers/to-foreign", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("http://127.0.0.1:3002/redirected?secret=1");
    });
    http.Get("/papers/coop-busy", [](const httplib::Request&, httplib::Response& response) {
      isolate(response, kBusy, false);
    });
    http.Get("/papers/coop-coep", [](const httplib::Request&, httplib::Response& response) {
      isolate(response, kShown, true);
    });
    http.Get(R"(/papers/coop(/.*)?)", [](const httplib::Request&, httplib::Response& response) {
      isolate(response, kShown, false);
    });
    http.Post("/papers/coop", [](const httplib::Request&, httplib::Response& response) {
      isolate(response, kShown, false);
    });
    http.Get("/papers/to-coop", [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect("/papers/coop?case=" + request.get_param_value("case"));
    });
    http.Get(R"(/papers/plain(/.*)?)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kShown, "text/html; charset=utf-8");
    });
    http.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<script>location.replace('/frame2')</script>", "text/html");
    });
    http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    bound_ = server.start(port);
  }
  bool bound() const { return bound_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }
  bool saw(const std::string& path) const {
    for (const auto& r : requests())
      if (r.starts_with(path)) return true;
    return false;
  }
  bool wait_for(const std::string& path, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (saw(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  bool bound_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> authorizations_;
  // Last, so it stops before what its handlers write to goes away.
  tavrin::e2e::LoopbackServer server;
};

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandboxed() && !bubblewrap_works())
      GTEST_SKIP() << "WEBKIT_FORCE_SANDBOX is set, but bubblewrap cannot make a sandbox here "
                      "(`bwrap --ro-bind / / true` fails)";
    ASSERT_TRUE(site.bound() && foreign.bound()) << "port 3001 or 3002 is taken";
    // A home folder, as every user has one; the engine's sandbox takes none without it.
    fs::create_directories(root.path() / "home");
    std::vector<std::pair<std::string, std::string>> env{{"TAVRIN_E2E_HOST", kHost},
                                                         {"TAVRIN_E2E_RECORD_OPENER", "1"}};
    for (auto& e : extra_env()) env.push_back(e);
    program = std::make_unique<ProgramRun>(root.path(), env);
    ASSERT_TRUE(wait_landed(1)) << "the start page never loaded";
    ASSERT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
    if (sandboxed()) {
      const auto processes = web_processes();
      ASSERT_FALSE(processes.empty()) << "no web process found";
      for (pid_t pid : processes)
        ASSERT_NE(network_namespace(pid), network_namespace(program->pid()))
            << "web process " << pid << " runs outside the engine's sandbox";
    }
  }
  virtual std::vector<std::pair<std::string, std::string>> extra_env() const { return {}; }

  // The suite runs a second time with the engine's own sandbox forced on.
  static bool sandboxed() {
    const char* forced = std::getenv("WEBKIT_FORCE_SANDBOX");
    return forced && std::string(forced) == "1";
  }
  static bool bubblewrap_works() {
    return std::system("bwrap --ro-bind / / true >/dev/null 2>&1") == 0;
  }
  static std::string network_namespace(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
  }

  // Waits until main-content's pages have reported their load `count` times in all.
  bool wait_landed(std::size_t count) {
    auto landings = [&] {
      std::size_t n = 0;
      for (const auto& r : program->reports("ipc"))
        n += r["payload"].is_object() && r["payload"].contains("landed");
      return n;
    };
    return program->wait_report_if("ipc", [&](const json&) { return landings() >= count; })
        .has_value();
  }

  std::size_t times_opened(const std::string& url) {
    std::size_t n = 0;
    for (const auto& r : program->reports("opened")) n += r.value("url", "") == url;
    return n;
  }

  // Navigates main-content to `url` from its page and waits until the engine is done with it.
  void navigate(const std::string& url) {
    const auto before = program->reports("content-load").size();
    program->eval("main-content", "location.href = " + json(url).dump() + ";");
    ASSERT_TRUE(program->wait_report_if(
        "content-load",
        [&](const json&) { return program->reports("content-load").size() > before; }, 60s))
        << "the navigation to " << url << " never ended";
  }

  bool opened(const std::string& url, std::chrono::milliseconds timeout = 30s) {
    return program
        ->wait_report_if(
            "opened", [&](const json& r) { return r.value("url", "") == url; }, timeout)
        .has_value();
  }

  // Each ask carries a number of its own: an earlier answer, however late, is never this one's.
  std::string content_url() {
    const auto ask = ++where_asks_;
    program->eval("main-content",
                  "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {where: "
                  "location.href, ask: " +
                      std::to_string(ask) + "});");
    auto r = program->wait_report_if(
        "ipc",
        [&](const json& j) {
          const auto payload = j.find("payload");
          return payload != j.end() && payload->is_object() && payload->contains("where") &&
                 payload->value("ask", std::size_t{0}) == ask;
        },
        30s);
    if (!r) return "no answer";
    const json& where = (*r)["payload"]["where"];
    return where.is_string() ? where.get<std::string>() : where.dump();
  }

  std::vector<pid_t> web_processes() const { return tavrin::e2e::web_processes_of(program->pid()); }

  // Kills the program's web processes, as the kernel's out-of-memory killer would.
  void kill_web_processes() {
    const std::vector<pid_t> killed = web_processes();
    ASSERT_FALSE(killed.empty()) << "no web process found";
    for (pid_t pid : killed) ::kill(pid, SIGKILL);
    // Gone once the program has reaped them.
    for (pid_t pid : killed)
      EXPECT_TRUE(tavrin::e2e::eventually([&] { return ::kill(pid, 0) != 0; }))
          << "web process " << pid << " lives on";
  }

  tavrin::testing::TempFolder root;
  RecordingServer site{3001};
  RecordingServer foreign{3002};
  std::unique_ptr<ProgramRun> program;
  std::size_t where_asks_ = 0;
};

TEST_F(Navigation, RefusedAndRedirectedTargetsReceiveNoRequest) {
  navigate("http://127.0.0.1:3002/foreign?secret=1");
  navigate("/papers/to-foreign");
  EXPECT_TRUE(site.saw("/papers/to-foreign")) << "the in-app page itself was asked for";
  EXPECT_EQ(foreign.requests(), std::vector<std::string>{})
      << "a refused top-level request left the program";
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers");
}

TEST_F(Navigation, SitePagesAndTrustedHostsGoOnlyToTheOpener) {
  navigate("/pricing");
  EXPECT_TRUE(opened(std::string(kHost) + "/pricing"));
  EXPECT_FALSE(site.saw("/pricing")) << "the site page was fetched by the web view as well";

  // A trusted host that does not answer (the name resolves nowhere here, the port is closed) still
  // reaches the opener.
  const std::string trusted =
      std::string("https://") + tavrin::config::kCorporateHost + ":3999/docs";
  navigate(trusted);
  EXPECT_TRUE(opened(trusted));
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers");
}

TEST_F(Navigation, AboutAddressesOtherThanBlankAreRefused) {
  int step = 0;
  for (const char* target : {"about:blank#x", "about:blank?x"}) {
    SCOPED_TRACE(target);
    // Only a page that stayed runs its timer, and the site page it asks for reaches the opener.
    const std::string marker = std::string(kHost) + "/pricing?after=" + std::to_string(++step);
    program->eval("main-content",
                  "location.href = " + json(target).dump() +
                      "; setTimeout(() => { location.href = " + json(marker).dump() + "; }, 500);");
    EXPECT_TRUE(opened(marker)) << "the page did not stay";
  }
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers");
}

TEST_F(Navigation, AFrameOfAnAdmittedPageMayNavigateItself) {
  program->eval("main-content",
                "{const f = document.createElement('iframe'); f.src = "
                "'http://127.0.0.1:3002/frame'; document.body.appendChild(f);}");
  EXPECT_TRUE(foreign.wait_for("/frame2", 30s)) << foreign.requests().size();
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers");
}

// The guard's socket is a path, which the engine's sandbox can be handed, in a folder only the user
// may enter; it goes when the program ends.
TEST_F(Navigation, TheGuardsSocketIsPrivateAndGoesAtExit) {
  const fs::path folder = root.path() / "run" / "cn.tavrin.desktop" / "guard";
  const fs::path socket = folder / "navigation.sock";
  std::error_code ec;
  EXPECT_TRUE(fs::is_socket(socket, ec)) << socket;
  EXPECT_EQ(fs::status(folder, ec).permissions() & fs::perms::all, fs::perms::owner_all);
  program->control({{"quit", true}});
  EXPECT_EQ(program->wait_exit(30s), 0);
  EXPECT_FALSE(fs::exists(socket, ec)) << "the socket outlived the program";
}

// The web processes of the program are killed, as the kernel's out-of-memory killer would, and the
// content is reloaded through the tray; the web process that replaces them is guarded as the first
// one was. Every load goes through a recording proxy (loopback excepted), so a connection to a
// refused host shows even when no request follows.
class AfterTheWebProcessDied : public Navigation,
                               public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::pair<std::string, std::string>> extra_env() const override {
    return {{"TAVRIN_E2E_CHANNEL", GetParam()}, {"TAVRIN_E2E_PROXY", proxy.url()}};
  }

  tavrin::e2e::ConnectProxy proxy{"nothing.invalid", 1};
};

TEST_P(AfterTheWebProcessDied, TheReloadedPageIsGuardedAsTheFirstWas) {
  ASSERT_GT(proxy.port(), 0);
  kill_web_processes();
  program->control({{"menu", "reload"}});
  ASSERT_TRUE(wait_landed(2)) << "the tray's reload brought no page back";

  navigate("https://foreign.example/refused?secret=1");
  navigate("http://127.0.0.1:3002/refused?secret=1");
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{}) << "a refused host was connected to";
  EXPECT_EQ(foreign.requests(), std::vector<std::string>{}) << "a refused host was asked";

  navigate("/pricing");
  const std::string pricing = std::string(kHost) + "/pricing";
  EXPECT_TRUE(opened(pricing));
  EXPECT_FALSE(site.saw("/pricing")) << "the site page was fetched by the web view as well";

  const std::string trusted =
      std::string("https://") + tavrin::config::kCorporateHost + ":3999/docs";
  navigate(trusted);
  EXPECT_TRUE(opened(trusted)) << "a trusted host that never answers did not reach the opener";
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers");
  EXPECT_EQ(times_opened(pricing), 1u);
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Channels, AfterTheWebProcessDied, ::testing::Values("public", "internal"));

class OnBothChannels : public Navigation, public ::testing::WithParamInterface<const char*> {
 protected:
  // Clicks are a user's: through the X server, under a window manager.
  void SetUp() override {
    window_manager = std::make_unique<tavrin::e2e::WindowManager>(root.path() / "wm-ready");
    ASSERT_TRUE(window_manager->ready()) << "openbox did not start";
    Navigation::SetUp();
  }
  std::unique_ptr<tavrin::e2e::WindowManager> window_manager;

  std::vector<std::pair<std::string, std::string>> extra_env() const override {
    return {{"TAVRIN_E2E_CHANNEL", GetParam()}};
  }

  std::optional<json> page_report(const std::string& key) {
    return program->wait_report_if(
        "ipc",
        [&](const json& r) { return r["payload"].is_object() && r["payload"].contains(key); }, 60s);
  }
};

TEST_P(OnBothChannels, ABasicChallengeOfAnotherHostShowsTheServersAnswerAndNoPrompt) {
  program->eval("main-content", "location.href = '/papers/locked';");
  auto page = page_report("unauthorized");
  ASSERT_TRUE(page) << "the server's own answer never showed";
  EXPECT_EQ((*page)["payload"]["unauthorized"], "the server says no");
  auto inside = program->ask({{"children", "main-content"}}, "children");
  ASSERT_TRUE(inside);
  json shown = json::array();
  for (const auto& w : (*inside)["widgets"])
    if (w["visible"] == true) shown.push_back(w);
  EXPECT_EQ(shown, json::array()) << "the engine drew something over the page";
  EXPECT_EQ(site.authorizations(), std::vector<std::string>{});
}

TEST_P(OnBothChannels, AFrameThatSendsTheTopToSrcdocLeavesItOnTheAppPage) {
  const std::string frames = std::string(kHost) + "/papers/frames";
  int landed = 1;
  program->eval("main-content", "location.href = '/papers/frames';");
  ASSERT_TRUE(wait_landed(++landed));
  for (int x : {200, 700}) {
    SCOPED_TRACE(x);
    const json where = program->layout();
    ASSERT_TRUE(where.contains("origin") && where.contains("main-content")) << where.dump();
    const int sx = where["origin"][0].get<int>() + where["main-content"][0].get<int>() + x;
    const int sy = where["origin"][1].get<int>() + where["main-content"][1].get<int>() + 150;
    tavrin::e2e::run_command("xdotool mousemove --sync " + std::to_string(sx) + " " +
                             std::to_string(sy) + " click 1");
    // The page lands again only when the program took the window back from about:srcdoc.
    ASSERT_TRUE(wait_landed(++landed)) << "the window stayed on about:srcdoc";
    auto reports = program->reports("ipc");
    json last;
    for (const auto& r : reports)
      if (r["payload"].is_object() && r["payload"].contains("landed")) last = r["payload"];
    EXPECT_EQ(last["landed"], frames);
    EXPECT_EQ(last["bridge"], "function function") << "the bridge is not there in full";
  }
  EXPECT_EQ(content_url(), frames);
}

TEST_P(OnBothChannels, CallsAreJudgedByTheirDocumentWhileItsNavigationsAreRefused) {
  program->eval("main-content", "location.href = '/papers/busy';");
  auto busy = page_report("busy");
  ASSERT_TRUE(busy) << "the page never finished its calls";
  const json result = (*busy)["payload"]["busy"];
  EXPECT_EQ(result.value("answered", json()), 600) << result.dump();
  EXPECT_EQ(result.value("refusals", json()), 0) << result.dump();
}

INSTANTIATE_TEST_SUITE_P(Channels, OnBothChannels, ::testing::Values("public", "internal"));

// Pages that answer with Cross-Origin-Opener-Policy make the engine move the navigation into a new
// web process, whose page the program has not seen before. Every navigation across that boundary
// lands as any other does, and the guard goes on judging in the new process.
class AcrossAnOpenerPolicy : public Navigation {
 protected:
  void SetUp() override {
    window_manager = std::make_unique<tavrin::e2e::WindowManager>(root.path() / "wm-ready");
    ASSERT_TRUE(window_manager->ready()) << "openbox did not start";
    Navigation::SetUp();
  }
  std::vector<std::pair<std::string, std::string>> extra_env() const override {
    return {{"TAVRIN_E2E_PROXY", proxy.url()}};
  }

  std::size_t landings_at(const std::string& href) {
    std::size_t n = 0;
    for (const auto& r : program->reports("ipc")) {
      const json payload = r.value("payload", json::object());
      n += payload.is_object() && payload.value("landed", "") == href;
    }
    return n;
  }

  // Runs `script` in main-content, or clicks a link to `click` the script lays over the page, and
  // waits until `expect` shows once more than it had.
  ::testing::AssertionResult step(const std::string& script, const std::string& expect,
                                  bool click = false) {
    const std::string href = std::string(kHost) + expect;
    const auto before = landings_at(href);
    if (click) {
      program->eval("main-content",
                    "{const a = document.createElement('a'); a.href = " + json(script).dump() +
                        "; a.textContent = 'go'; a.style = 'position: fixed; inset: 0; display: "
                        "block'; document.body.appendChild(a); window.__TAVRIN_SHELL_IPC__.invoke("
                        "'e2e_report', {linked: a.href});}");
      if (!program->wait_report_if("ipc", [&](const json& r) {
            return r.value("payload", json::object()).value("linked", "") == kHost + script;
          }))
        return ::testing::AssertionFailure() << "the link was never laid over the page";
      const json where = program->layout();
      if (!where.contains("origin") || !where.contains("main-content"))
        return ::testing::AssertionFailure() << "no layout: " << where.dump();
      const int x =
          where.at("origin").at(0).get<int>() + where.at("main-content").at(0).get<int>() + 300;
      const int y =
          where.at("origin").at(1).get<int>() + where.at("main-content").at(1).get<int>() + 200;
      // From a corner first: a pointer already in place would hold `--sync` for its whole wait.
      tavrin::e2e::run_command("xdotool mousemove 0 0 mousemove --sync " + std::to_string(x) + " " +
                               std::to_string(y) + " click 1");
    } else {
      program->eval("main-content", script);
    }
    if (!program->wait_report_if(
            "ipc", [&](const json&) { return landings_at(href) > before; }, 30s))
      return ::testing::AssertionFailure() << href << " never showed";
    return ::testing::AssertionSuccess();
  }

  // Loads `path` as the program itself would, and waits until it shows.
  ::testing::AssertionResult load(const std::string& path) {
    const std::string href = std::string(kHost) + path;
    const auto before = landings_at(href);
    program->navigate("main-content", href);
    if (!program->wait_report_if(
            "ipc", [&](const json&) { return landings_at(href) > before; }, 30s))
      return ::testing::AssertionFailure()
             << "the program's own load of " << href << " never showed";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<tavrin::e2e::WindowManager> window_manager;
  tavrin::e2e::ConnectProxy proxy{"nothing.invalid", 1};
};

TEST_F(AcrossAnOpenerPolicy, EveryNavigationAcrossTheBoundaryLands) {
  struct Step {
    std::string script;  // or, with `click`, the link's address
    std::string expect;
    bool click = false;
  };
  struct Row {
    std::string name;
    std::string start;
    std::vector<Step> steps;
  };
  const auto go = [](const std::string& path) {
    return "location.href = " + json(path).dump() + ";";
  };
  const auto post = [](const std::string& path) {
    return "{const f = document.createElement('form'); f.method = 'post'; f.action = " +
           json(path).dump() +
           "; const i = document.createElement('input'); i.name = 'note'; i.value = 'x';"
           " f.appendChild(i); document.body.appendChild(f); f.submit();}";
  };
  const std::vector<Row> rows = {
      {"script",
       "/papers/plain?case=script",
       {{go("/papers/coop?case=script"), "/papers/coop?case=script"}}},
      {"script-embedder",
       "/papers/plain?case=script-embedder",
       {{go("/papers/coop-coep?case=script-embedder"), "/papers/coop-coep?case=script-embedder"}}},
      {"click",
       "/papers/plain?case=click",
       {{"/papers/coop?case=click", "/papers/coop?case=click", true}}},
      {"form",
       "/papers/plain?case=form",
       {{post("/papers/coop?case=form"), "/papers/coop?case=form"}}},
      {"redirect",
       "/papers/plain?case=redirect",
       {{go("/papers/to-coop?case=redirect"), "/papers/coop?case=redirect"}}},
      {"out", "/papers/coop?case=out", {{go("/papers/plain?case=out"), "/papers/plain?case=out"}}},
      {"out-click",
       "/papers/coop-coep?case=out-click",
       {{"/papers/plain?case=out-click", "/papers/plain?case=out-click", true}}},
      {"to-another",
       "/papers/coop?case=to-another",
       {{go("/papers/coop-coep?case=to-another"), "/papers/coop-coep?case=to-another"}}},
      {"history",
       "/papers/plain?case=history",
       {{go("/papers/coop?case=history"), "/papers/coop?case=history"},
        {"history.back();", "/papers/plain?case=history"},
        {"history.forward();", "/papers/coop?case=history"},
        {"history.back();", "/papers/plain?case=history"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(load(row.start));
    for (const auto& s : row.steps) EXPECT_TRUE(step(s.script, s.expect, s.click));
  }
}

TEST_F(AcrossAnOpenerPolicy, TheGuardJudgesInTheNewProcess) {
  ASSERT_GT(proxy.port(), 0);
  ASSERT_TRUE(load("/papers/plain?case=guard"));
  ASSERT_TRUE(step("location.href = '/papers/coop?case=guard';", "/papers/coop?case=guard"));
  const std::string coop = std::string(kHost) + "/papers/coop?case=guard";

  navigate("http://127.0.0.1:3002/refused?secret=1");
  navigate("https://foreign.example/refused?secret=1");
  EXPECT_EQ(foreign.requests(), std::vector<std::string>{}) << "a refused host was asked";
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{}) << "a refused host was connected to";

  navigate("/pricing?from=coop");
  EXPECT_TRUE(opened(std::string(kHost) + "/pricing?from=coop"));
  EXPECT_FALSE(site.saw("/pricing")) << "the site page was fetched by the web view as well";
  const std::string trusted =
      std::string("https://") + tavrin::config::kCorporateHost + ":3999/docs?from=coop";
  navigate(trusted);
  EXPECT_TRUE(opened(trusted));
  EXPECT_EQ(content_url(), coop) << "a refused navigation moved the page";

  // Its own frames follow the usual rules: one of another site may navigate itself.
  program->eval("main-content",
                "{const f = document.createElement('iframe'); f.src = "
                "'http://127.0.0.1:3002/frame'; document.body.appendChild(f);}");
  EXPECT_TRUE(foreign.wait_for("/frame2", 30s)) << foreign.requests().size();

  // A path outside the app sends the window home.
  program->eval("main-content", "location.href = '/terms?from=coop';");
  EXPECT_TRUE(
      tavrin::e2e::eventually([&] { return content_url() == std::string(kHost) + "/papers"; }, 30s))
      << content_url();
  EXPECT_FALSE(site.saw("/terms")) << "the refused path was asked for";
}

TEST_F(AcrossAnOpenerPolicy, CallsOfTheNewProcessAreJudgedByItsDocument) {
  ASSERT_TRUE(load("/papers/plain?case=busy"));
  program->eval("main-content", "location.href = '/papers/coop-busy';");
  auto busy = program->wait_report_if(
      "ipc",
      [&](const json& r) {
        const json payload = r.value("payload", json::object());
        return payload.is_object() && payload.contains("busy");
      },
      60s);
  ASSERT_TRUE(busy) << "the page never finished its calls";
  const json result = busy->at("payload").at("busy");
  EXPECT_EQ(result.value("answered", 0), 600);
  EXPECT_EQ(result.value("refusals", -1), 0) << result.dump();
}

TEST_F(AcrossAnOpenerPolicy, AfterItsWebProcessDiedThePageIsGuardedAsBefore) {
  ASSERT_TRUE(load("/papers/plain?case=killed"));
  ASSERT_TRUE(step("location.href = '/papers/coop?case=killed';", "/papers/coop?case=killed"));
  kill_web_processes();
  program->control({{"menu", "reload"}});
  ASSERT_TRUE(tavrin::e2e::eventually(
      [&] { return landings_at(std::string(kHost) + "/papers/coop?case=killed") >= 2; }, 60s))
      << "the tray's reload never brought the page back";
  EXPECT_TRUE(
      step("location.href = '/papers/plain?case=killed-out';", "/papers/plain?case=killed-out"));
  EXPECT_TRUE(
      step("location.href = '/papers/coop?case=killed-in';", "/papers/coop?case=killed-in"));
  navigate("http://127.0.0.1:3002/refused?secret=1");
  EXPECT_EQ(foreign.requests(), std::vector<std::string>{}) << "a refused host was asked";
}

}  // namespace
