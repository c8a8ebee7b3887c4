// The whole program with a loopback stand-in for the web application: a page posts a
// click-through notification, the daemon's default action leads main-content to the target and
// brings the main window back; the copied report is read back from the X clipboard.
#include <gtest/gtest.h>

#include "e2e/diagnostics/stand_in.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using namespace tavrin::e2e;

int displayed() { return std::atoi(run_command("dunstctl count displayed").c_str()); }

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
    (void)run_command("dunstctl close-all");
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
      kPatience))
      << "the stand-in's start page never loaded\n"
      << dump(program);
  ASSERT_TRUE(program.wait_report("hidden", kPatience));
  // The content view is made once the toolbar has painted; its page may still be loading.
  ASSERT_TRUE(program.wait_report("content-load", kPatience)) << "the content page never loaded";

  program.eval("main-content", R"JS(
    window.__TAVRIN_SHELL_IPC__.invoke('send_web_notification',
        { title: '论文已就绪', body: '点击查看', href: ' /papers/7?x=1#notes ' })
      .then((reply) => window.__e2eReport({ sent: reply }),
            (error) => window.__e2eReport({ sent: 'error: ' + String(error) }));
  )JS");
  auto sent = program.wait_report_if("ipc", from_content("sent"), kPatience);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["payload"]["sent"], nullptr) << (*sent).dump();
  ASSERT_TRUE(eventually([] { return displayed() == 1; })) << "the daemon shows it";
  EXPECT_EQ(program.reports("ipc").back()["url"], "http://localhost:3001/papers")
      << "nothing moved before the click";

  // The notification's default action, asked of the daemon over its D-Bus interface.
  (void)run_command("dunstctl action 0");
  auto arrived = program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "").find("/papers/7") != std::string::npos;
      },
      kPatience);
  ASSERT_TRUE(arrived) << "main-content never reached the target";
  EXPECT_EQ((*arrived)["webview"], "main-content");
  EXPECT_EQ((*arrived)["url"], "http://localhost:3001/papers/7?x=1#notes");
  EXPECT_EQ((*arrived)["payload"]["landed"], "http://localhost:3001/papers/7?x=1#notes");
  // The shell bridge moves the page there in place, by a history entry, as the web application's
  // own router would: the stand-in is not asked for the page.
  const auto requested = stand_in.requested();
  EXPECT_EQ(std::find(requested.begin(), requested.end(), "/papers/7?x=1"), requested.end());

  EXPECT_FALSE(main_window_shown().empty()) << "the main window was not shown again";
  EXPECT_TRUE(program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "").find("/papers/7") != std::string::npos &&
               r["payload"].value("visibility", "") == "visible";
      },
      kPatience))
      << "the content page never became visible\n"
      << dump(program);
}

TEST_F(ProgramDiagnostics, TheCopiedReportIsOnTheXClipboard) {
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kHost}});
  ASSERT_TRUE(program.wait_report_if("ipc", from_content("landed"), kPatience)) << dump(program);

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
  auto done = program.wait_report_if("ipc", from_content("copied"), kPatience);
  ASSERT_TRUE(done);
  const auto& payload = (*done)["payload"];
  ASSERT_EQ(payload["copied"], nlohmann::json({{"success", true}, {"code", "COPIED"}}))
      << payload.dump();
  ASSERT_EQ(payload.value(nlohmann::json::json_pointer("/read/code"), nlohmann::json()), "READY");
  const std::string report = payload.value(nlohmann::json::json_pointer("/read/report"), "");
  EXPECT_NE(report.find("\nconfiguredHost=http://localhost:3001/\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\ncurrentUrl=http://localhost:3001/papers\n"), std::string::npos);
  // The harness puts the data folder beside the home folder, not under it.
  EXPECT_NE(
      report.find("\nappDataLocation=" + (root.path() / "data/cn.tavrin.desktop").string() + "\n"),
      std::string::npos);

  const std::string pasted = run_command(std::string(TAVRIN_XCLIP) + " -o -selection clipboard");
  EXPECT_EQ(pasted, report);
}

}  // namespace
