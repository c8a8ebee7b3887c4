// A view whose web process ends unasked comes back by itself. The web processes are killed for
// real (SIGKILL, as the kernel's out-of-memory killer does); the web application's stand-in listens
// on port 3001 and a foreign site, which no page may reach, on port 3002.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/secret_service.hpp"
#include "e2e/harness/web_processes.hpp"
#include "e2e/harness/window_manager.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::eventually;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";
constexpr const char* kForeign = "http://127.0.0.1:3002/refused?secret=1";

// Every page of the stand-in says where it landed once loaded.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {landed: location.href}));
</script></head><body>page</body></html>)HTML";

class RecordingServer {
 public:
  explicit RecordingServer(int port) {
    server.http.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.path);
    });
    server.http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    bound_ = server.start(port);
  }
  bool bound() const { return bound_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool bound_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  tavrin::e2e::LoopbackServer server;
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_manager.ready()) << "openbox did not start";
    ASSERT_TRUE(site.bound() && foreign.bound()) << "port 3001 or 3002 is taken";
    std::filesystem::create_directories(root.path() / "home");
    program = std::make_unique<ProgramRun>(
        root.path(),
        std::vector<std::pair<std::string, std::string>>{{"TAVRIN_E2E_HOST", kHost},
                                                         {"TAVRIN_E2E_RECORD_OPENER", "1"}},
        TAVRIN_E2E_HARNESS, std::vector<std::string>{}, true);
    ASSERT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
    ASSERT_TRUE(landed("main-content", 1)) << "the start page never loaded";
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "standard error of the program:\n" << stderr_text() << "\n";
  }

  std::string stderr_text() const { return program ? program->stderr_text() : ""; }
  std::size_t lines_with(const std::string& text) const {
    const std::string all = stderr_text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool said(const std::string& text, std::size_t times = 1) const {
    return eventually([&] { return lines_with(text) >= times; }, 60s);
  }

  // The pages of `view` have reported their load `count` times in all.
  bool landed(const std::string& view, std::size_t count) {
    return program
        ->wait_report_if("ipc",
                         [&](const json&) {
                           std::size_t n = 0;
                           for (const auto& r : program->reports("ipc"))
                             n += r.value("webview", "") == view && r["payload"].is_object() &&
                                  r["payload"].contains("landed");
                           return n >= count;
                         })
        .has_value();
  }

  // A call of `view`'s page, answered: the report it posts, or null.
  json call_from(const std::string& view) {
    const int ask = ++asks_;
    program->eval(view, "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {ask: " +
                            std::to_string(ask) + ", where: location.href});");
    auto r = program->wait_report_if(
        "ipc",
        [&](const json& j) {
          return j.value("webview", "") == view && j["payload"].is_object() &&
                 j["payload"].value("ask", 0) == ask;
        },
        60s);
    return r ? *r : json();
  }

  // Sends `view` to the foreign site; its page stays, and a timer of that page says so.
  bool stays_off_the_foreign_site(const std::string& view) {
    const int ask = ++asks_;
    program->eval(view, "location.href = " + json(kForeign).dump() +
                            "; setTimeout(() => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', "
                            "{stayed: " +
                            std::to_string(ask) + "}), 500);");
    return program
        ->wait_report_if(
            "ipc",
            [&](const json& j) {
              return j.value("webview", "") == view && j["payload"].is_object() &&
                     j["payload"].value("stayed", 0) == ask;
            },
            60s)
        .has_value();
  }

  std::vector<pid_t> web_processes() const { return tavrin::e2e::web_processes_of(program->pid()); }

  // A web process the program started that is not among `known`, once it is up.
  pid_t wait_new_process(const std::vector<pid_t>& known) {
    pid_t found = 0;
    eventually(
        [&] {
          for (pid_t pid : web_processes())
            if (std::find(known.begin(), known.end(), pid) == known.end() &&
                tavrin::e2e::web_process_up(pid))
              found = pid;
          return found != 0;
        },
        60s);
    return found;
  }

  static bool kill_for_real(pid_t pid) {
    ::kill(pid, SIGKILL);
    return eventually([&] { return ::kill(pid, 0) != 0; });
  }

  static std::string ended(const std::string& view) {
    return "the web process of \"" + view + "\" crashed: ";
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::WindowManager window_manager{root.path() / "wm-ready"};
  RecordingServer site{3001};
  RecordingServer foreign{3002};
  std::unique_ptr<ProgramRun> program;
  int asks_ = 0;
};

// Which view is killed, and how its process is told from the others: the toolbar's started first,
// the content's next, the settings window's once the window is opened.
struct Killed {
  const char* view;
  std::string page;  // where it comes back to
  bool guarded;      // its navigations are judged by the navigation policy
  friend void PrintTo(const Killed& killed, std::ostream* out) { *out << killed.view; }
};

class RecoveryOfEachView : public Recovery, public ::testing::WithParamInterface<Killed> {};

TEST_P(RecoveryOfEachView, ComesBackAnswersAndStaysGuarded) {
  const Killed& killed = GetParam();
  const std::string view = killed.view;
  auto processes = web_processes();
  ASSERT_GE(processes.size(), 2u) << "the toolbar's and the content's web processes";
  pid_t pid = view == "main-toolbar" ? processes[0] : processes[1];
  if (view == "desktop-settings") {
    program->control({{"menu", "settings"}});
    ASSERT_TRUE(landed(view, 1)) << "the settings window's page never loaded";
    pid = wait_new_process(processes);
    ASSERT_NE(pid, 0) << "the settings window has no web process of its own";
  }
  const json before = call_from(view);
  ASSERT_TRUE(before.is_object()) << "the page did not answer before its process was killed";

  ASSERT_TRUE(kill_for_real(pid)) << "web process " << pid << " lives on";
  EXPECT_TRUE(said(ended(view) + "loading its page again")) << "nothing said why the page reloads";
  ASSERT_TRUE(said("the page of \"" + view + "\" runs again")) << "the page never came back";
  const json after = call_from(view);
  ASSERT_TRUE(after.is_object()) << "the page that came back answers no call";
  EXPECT_EQ(after["payload"]["where"], killed.page);
  EXPECT_EQ(after["url"], killed.page);
  if (view != "main-toolbar") {
    EXPECT_TRUE(landed(view, 2)) << "its page did not load again";
  }

  if (killed.guarded) {
    EXPECT_TRUE(stays_off_the_foreign_site(view)) << "the page left for the foreign site";
    EXPECT_EQ(foreign.requests(), std::vector<std::string>{}) << "a refused host was asked";
    EXPECT_EQ(call_from(view)["payload"]["where"], killed.page);
  }
  // Only the killed view came back; the others never lost their pages.
  EXPECT_EQ(lines_with("loading its page again"), 1u);
  EXPECT_EQ(lines_with("runs again"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Views, RecoveryOfEachView,
    ::testing::Values(Killed{"main-content", std::string(kHost) + "/papers", true},
                      Killed{"main-toolbar", "tavrin://localhost/toolbar.html", false},
                      Killed{"desktop-settings",
                             std::string(kHost) + "/desktop?action=settings&presentation=window",
                             true}),
    [](const auto& info) {
      std::string name = info.param.view;
      std::erase(name, '-');
      return name;
    });

// The content's web process is killed each time one appears for it: the program stops after the
// second end, says why in a message over the main window, and loads the page again once the user
// closes it.
TEST_F(Recovery, AProcessThatDiesAtEveryLoadMakesNoLoopAndComesBackWhenAsked) {
  auto processes = web_processes();
  ASSERT_GE(processes.size(), 2u);
  const pid_t toolbar = processes[0];
  ASSERT_TRUE(kill_for_real(processes[1]));
  ASSERT_TRUE(said(ended("main-content") + "loading its page again"));
  const pid_t again = wait_new_process({toolbar});
  ASSERT_NE(again, 0) << "no web process came for the reload";
  ASSERT_TRUE(kill_for_real(again));
  ASSERT_TRUE(said(ended("main-content") + "it ended again at once"))
      << "the second end did not stop the reloads";

  auto message = program->wait_report_if(
      "dialog", [](const json& d) { return d.value("title", "") == "页面无法恢复"; }, 60s);
  ASSERT_TRUE(message) << "the user was not told why the page stays blank";
  EXPECT_TRUE((*message)["modal"].get<bool>());
  ASSERT_EQ((*message)["buttons"].size(), 1u) << message->dump();
  EXPECT_EQ((*message)["buttons"][0]["label"], "重新加载");
  // Given up, the program starts no process for the content and loads nothing.
  EXPECT_EQ(web_processes(), std::vector<pid_t>{toolbar});
  EXPECT_EQ(lines_with("loading its page again"), 1u);

  // The user answers it from the keyboard: the window manager may still be placing it, so a
  // click at the place it was reported at could miss.
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = tavrin::e2e::run_command(
        "xdotool search --onlyvisible --name '^页面无法恢复$' 2>/dev/null");
    window.resize(std::min(window.find('\n'), window.size()));
    return !window.empty();
  })) << "the message's window is not on screen";
  (void)tavrin::e2e::run_command("import -window root " + std::string(TAVRIN_E2E_ARTIFACTS) +
                                 "/recovery-given-up.png");
  tavrin::e2e::run_command("xdotool windowfocus --sync " + window + " key --clearmodifiers Return");
  ASSERT_TRUE(program->wait_report_if("dialog-gone", [&](const json& d) {
    return d.value("id", 0) == (*message)["id"].get<int>();
  })) << "the message stayed";
  EXPECT_TRUE(said("loading the page of \"main-content\" again, as asked"));
  ASSERT_TRUE(said("the page of \"main-content\" runs again")) << "trying again did not work";
  EXPECT_EQ(call_from("main-content")["payload"]["where"], std::string(kHost) + "/papers");
  EXPECT_TRUE(landed("main-content", 2));

  // The program's own quit ends its web processes too, and brings nothing back.
  program->control({{"quit", true}});
  EXPECT_EQ(program->wait_exit(30s), 0);
  EXPECT_EQ(lines_with("the web process of"), 2u) << stderr_text();
}

// A quit while the message is up ends the program, and loads nothing.
TEST_F(Recovery, AQuitWhileTheMessageIsUpEndsTheProgram) {
  auto processes = web_processes();
  ASSERT_GE(processes.size(), 2u);
  ASSERT_TRUE(kill_for_real(processes[1]));
  const pid_t again = wait_new_process({processes[0]});
  ASSERT_NE(again, 0);
  ASSERT_TRUE(kill_for_real(again));
  ASSERT_TRUE(program->wait_report_if(
      "dialog", [](const json& d) { return d.value("title", "") == "页面无法恢复"; }, 60s))
      << "no message";
  program->control({{"quit", true}});
  EXPECT_EQ(program->wait_exit(30s), 0) << "the message held the quit";
  EXPECT_EQ(lines_with("as asked"), 0u);
}

}  // namespace
