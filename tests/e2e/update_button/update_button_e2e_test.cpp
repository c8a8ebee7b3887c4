// The update button of the real program clicked with the real pointer under openbox, while the
// fake update host holds its answer: the tooltip stays open through the action, first with the
// connecting title and then with the flow's progress, and the focus comes back to the button once
// the action is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/build_settings.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/window_manager.hpp"
#include "e2e/harness/window_reports.hpp"
#include "fixtures/update_server/fake_update_server.hpp"
#include "fixtures/update_server/minisign_tool.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace e2e = tavrin::e2e;

constexpr const char* kManifestPath = "/download/desktop/tavrin/latest.json";
constexpr const char* kConnecting = "正在连接更新器…";
constexpr const char* kChecking = "正在确认更新 Tavrin 0.2.0…";

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report',
                                                                  { landed: location.href }));
</script></head><body></body></html>)HTML";

// Watches the update tooltip that the shell draws in the content page: every change, and a look
// every 100 ms; reports them all 3.5 s after the click's first title showed.
constexpr const char* kTooltipWatch = R"JS((() => {
  const samples = [];
  let since = null;
  const look = () => {
    const tip = document.querySelector('.tavrin-desktop-update-tooltip');
    const title = tip ? tip.firstChild.textContent : '';
    const now = performance.now();
    samples.push({ ms: Math.round(now), shown: Boolean(tip && !tip.hidden), title });
    if (since === null && tip && !tip.hidden && title !== '' && !title.startsWith('发现新版本'))
      since = now;
    if (since !== null && now - since >= 3500 && !window.__watched) {
      window.__watched = true;
      window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', { samples });
    }
  };
  new MutationObserver(look).observe(document.documentElement,
    { subtree: true, childList: true, characterData: true, attributes: true });
  setInterval(look, 100);
  window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', { watching: true });
})())JS";

TEST(UpdateButton, TheTooltipStaysOpenThroughTheActionAndTheFocusComesBack) {
  tavrin::testing::TempFolder root;
  e2e::WindowManager wm(root.path() / "wm-ready");
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  const auto keys = tavrin::testing::minisign_generate(root.path() / "keys", "update");
  const auto archive = root.path() / "tavrin-0.2.0.tar.gz";
  tavrin::testing::write_file(archive, std::string(4096, 'a'));
  ASSERT_TRUE(tavrin::testing::minisign_sign(keys, archive, root.path() / "archive.minisig",
                                             "timestamp:1700000000"));
  tavrin::testing::FakeUpdateServer host(root.path() / "tls", tavrin::config::kUpdateHost);
  ASSERT_TRUE(host.start());
  const json manifest = {
      {"version", "0.2.0"},
      {"pub_date", "2025-06-01T08:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", host.url("/download/desktop/tavrin/tavrin-0.2.0.tar.gz")},
          {"signature", tavrin::testing::read_file(root.path() / "archive.minisig")}}}}}};
  host.serve(kManifestPath, {.body = manifest.dump()});
  e2e::LoopbackServer pages(3001, [](httplib::Server& server) {
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  });
  ASSERT_TRUE(pages.bound()) << "port 3001 is taken";

  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", "http://localhost:3001"},
                                   {"TAVRIN_E2E_REPORT_COMMANDS", "1"},
                                   {"TAVRIN_E2E_UPDATE_CONNECT_TO", host.connect_to()},
                                   {"TAVRIN_E2E_UPDATE_CA", host.ca_file()},
                                   {"TAVRIN_E2E_UPDATE_PUBKEY", keys.public_key_setting()}});
  ASSERT_TRUE(program.wait_report("ready"));
  ASSERT_TRUE(program.wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("landed"); }, 60s));
  // The monitor's check finds the release; the toolbar shows its button.
  std::optional<json> offered;
  for (int i = 0; i < 120 && !offered; ++i) {
    program.eval("main-toolbar",
                 "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {offered: "
                 "!document.getElementById('updateButton').classList.contains('is-hidden')})");
    offered = program.wait_report_if(
        "ipc", [](const json& r) { return r["payload"].value("offered", false); }, 1s);
  }
  ASSERT_TRUE(offered) << "the update button never showed";

  // From here on the host holds every answer: the click's install waits in its check.
  host.serve(kManifestPath, {.stall_head = true});
  program.eval("main-content", kTooltipWatch);
  ASSERT_TRUE(program.wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("watching"); }, 30s));
  const json main = e2e::wait_window(
      program, "main", [](const json& w) { return w["visible"] == true && w["focused"] == true; });
  const std::size_t commands_before = program.reports("command").size();
  const std::string click = "xdotool mousemove --sync --window " +
                            std::to_string(main["xid"].get<std::uint64_t>()) + " " +
                            std::to_string(main["content_origin"][0].get<int>() + 1220) + " " +
                            std::to_string(main["content_origin"][1].get<int>() + 22) + " click 1";
  ASSERT_EQ(std::system((click + " >/dev/null 2>&1").c_str()), 0);

  auto watched = program.wait_report_if(
      "ipc", [](const json& r) { return r["payload"].contains("samples"); }, 60s);
  ASSERT_TRUE(watched) << "the click's tooltip never showed";
  const json samples = (*watched)["payload"]["samples"];
  // The titles in the order they showed, from the click's first one on; shown all along.
  std::vector<std::string> titles;
  int first = -1;
  int last = -1;
  int hidden = 0;
  for (const auto& s : samples) {
    const std::string title = s.at("title");
    if (titles.empty() && (title.empty() || title.starts_with("发现新版本"))) continue;
    hidden += s.at("shown") != true;
    if (titles.empty()) first = s.at("ms");
    last = s.at("ms");
    if (titles.empty() || titles.back() != title) titles.push_back(title);
  }
  EXPECT_EQ(hidden, 0) << samples.dump();
  EXPECT_EQ(titles, (std::vector<std::string>{kConnecting, kChecking})) << samples.dump();
  EXPECT_GE(last - first, 3000) << samples.dump();

  // What the toolbar asked of the shell meanwhile: opened and refreshed, never closed.
  std::vector<std::string> sent;
  const auto commands = program.reports("command");
  for (std::size_t i = commands_before; i < commands.size(); ++i) {
    if (commands[i]["command"] != "set_desktop_toolbar_overlay") continue;
    const json& payload = commands[i]["payload"];
    sent.push_back(payload["expanded"] == true ? payload["tooltip"].value("title", "") : "closed");
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "closed"), 0) << json(sent).dump();
  EXPECT_NE(std::find(sent.begin(), sent.end(), kConnecting), sent.end()) << json(sent).dump();
  EXPECT_EQ(sent.back(), kChecking) << json(sent).dump();

  // The held check ends in the facility's time-out; the button, enabled again, has the focus.
  std::optional<json> focused;
  for (int i = 0; i < 120 && !focused; ++i) {
    program.eval("main-toolbar",
                 "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {focusOnButton: "
                 "document.activeElement === document.getElementById('updateButton') && "
                 "!document.getElementById('updateButton').disabled})");
    focused = program.wait_report_if(
        "ipc", [](const json& r) { return r["payload"].value("focusOnButton", false); }, 1s);
  }
  EXPECT_TRUE(focused) << "the focus did not come back to the update button";
}

}  // namespace
