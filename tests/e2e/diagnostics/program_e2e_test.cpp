// The whole program with a loopback stand-in for the web application: a page posts a
// click-through notification, the daemon's default action leads main-content to the target and
// brings the main window back; the copied report is read back from the X clipboard.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";

// Every page of the stand-in: reports where it is and whether it can be seen, on load and on
// every change of visibility.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavrin stand-in</title><script>
// A call that fails is told to the stand-in, which keeps what it was asked for.
const beacon = (what) => fetch('/beacon?' + new URLSearchParams({ what })).catch(() => {});
window.__e2eReport = (payload) => {
  const ipc = window.__TAVRIN_SHELL_IPC__;
  if (!ipc) return beacon('no ipc at ' + location.href);
  return ipc.invoke('e2e_report', payload).catch((error) => beacon('ipc: ' + String(error)));
};
const landed = (kind) => window.__e2eReport({ landed: location.href, kind,
                                              visibility: document.visibilityState });
addEventListener('load', () => landed('load'));
document.addEventListener('visibilitychange', () => landed('visibility'));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

int displayed() { return std::atoi(run("dunstctl count displayed").c_str()); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The loopback web application, recording the paths it was asked for.
class StandIn {
 public:
  StandIn() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        std::string target = request.path;
        if (!request.params.empty()) {
          target += "?";
          bool first = true;
          for (const auto& [key, value] : request.params) {
            target += (first ? "" : "&") + key + "=" + value;
            first = false;
          }
        }
        requested_.push_back(target);
      }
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
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
  std::mutex mutex_;
  std::vector<std::string> requested_;
};

// A report from the content page of the stand-in.
auto from_content(const std::string& key) {
  return [key](const nlohmann::json& r) {
    return r.value("webview", "") == "main-content" && r["payload"].is_object() &&
           r["payload"].contains(key);
  };
}

class ProgramDiagnostics : public ::testing::Test {
 protected:
  // What the program reported and what the stand-in served, for a failure's message.
  std::string dump(const ProgramRun& program) {
    std::string out = "served:";
    for (const auto& path : stand_in.requested()) out += " " + path;
    std::ifstream in(program.report_file());
    out += "\nreported:\n";
    out.append(std::istreambuf_iterator<char>(in), {});
    return out;
  }
  void SetUp() override {
    ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
    (void)run("dunstctl close-all");
  }
  tavrin::testing::TempFolder root;
  StandIn stand_in;
};

TEST_F(ProgramDiagnostics, AClickOnTheNotificationLeadsTheHiddenMainWindowToTheTarget) {
  ProgramRun program(root.path(),
                     {{"TAVRIN_E2E_HOST", kHost}, {"TAVRIN_E2E_HIDE_AFTER_READY", "1"}});
  ASSERT_TRUE(program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "") == "http://localhost:3001/papers";
      },
      40s))
      << "the stand-in's start page never loaded\n"
      << dump(program);
  ASSERT_TRUE(program.wait_report("hidden"));

  program.eval("main-content", R"JS(
    window.__TAVRIN_SHELL_IPC__.invoke('send_web_notification',
        { title: '论文已就绪', body: '点击查看', href: ' /papers/7?x=1#notes ' })
      .then((reply) => window.__e2eReport({ sent: reply }),
            (error) => window.__e2eReport({ sent: 'error: ' + String(error) }));
  )JS");
  auto sent = program.wait_report_if("ipc", from_content("sent"), 30s);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["payload"]["sent"], nullptr) << (*sent).dump();
  ASSERT_TRUE(eventually([] { return displayed() == 1; })) << "the daemon shows it";
  EXPECT_EQ(program.reports("ipc").back()["url"], "http://localhost:3001/papers")
      << "nothing moved before the click";

  // The notification's default action, asked of the daemon over its D-Bus interface.
  (void)run("dunstctl action 0");
  auto arrived = program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "").find("/papers/7") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(arrived) << "main-content never reached the target";
  EXPECT_EQ((*arrived)["webview"], "main-content");
  EXPECT_EQ((*arrived)["url"], "http://localhost:3001/papers/7?x=1#notes");
  EXPECT_EQ((*arrived)["payload"]["landed"], "http://localhost:3001/papers/7?x=1#notes");
  // The shell bridge moves the page there in place, by a history entry, as the web application's
  // own router would: the stand-in is not asked for the page.
  const auto requested = stand_in.requested();
  EXPECT_EQ(std::find(requested.begin(), requested.end(), "/papers/7?x=1"), requested.end());

  EXPECT_TRUE(program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "").find("/papers/7") != std::string::npos &&
               r["payload"].value("visibility", "") == "visible";
      },
      20s))
      << "the main window was not shown again";
}

TEST_F(ProgramDiagnostics, TheCopiedReportIsOnTheXClipboard) {
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kHost}});
  ASSERT_TRUE(program.wait_report_if("ipc", from_content("landed"), 40s)) << dump(program);

  program.eval("main-content", R"JS(
    (async () => {
      // The report carries the second it was taken: read it on both sides of the copy and try
      // again when a second boundary fell in between.
      const ipc = window.__TAVRIN_SHELL_IPC__;
      for (let attempt = 0; ; ++attempt) {
        const before = await ipc.invoke('get_desktop_diagnostics');
        const copied = await ipc.invoke('copy_desktop_diagnostics');
        const read = await ipc.invoke('get_desktop_diagnostics');
        if (before.report === read.report || attempt === 3) {
          await window.__e2eReport({ copied, read });
          return;
        }
      }
    })().catch((error) => window.__e2eReport({ copied: 'error: ' + String(error) }));
  )JS");
  auto done = program.wait_report_if("ipc", from_content("copied"), 30s);
  ASSERT_TRUE(done);
  const auto& payload = (*done)["payload"];
  ASSERT_EQ(payload["copied"], nlohmann::json({{"success", true}, {"code", "COPIED"}}))
      << payload.dump();
  ASSERT_EQ(payload["read"]["code"], "READY");
  const std::string report = payload["read"]["report"];
  EXPECT_NE(report.find("\nconfiguredHost=http://localhost:3001/\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\ncurrentUrl=http://localhost:3001/papers\n"), std::string::npos);
  // The harness puts the data folder beside the home folder, not under it.
  EXPECT_NE(
      report.find("\nappDataLocation=" + (root.path() / "data/cn.tavrin.desktop").string() + "\n"),
      std::string::npos);

  const std::string pasted = run(std::string(TAVRIN_XCLIP) + " -o -selection clipboard");
  EXPECT_EQ(pasted, report);
}

}  // namespace
