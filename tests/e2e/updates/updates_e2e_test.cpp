// The update check in the real program under Xvfb. The fake update host serves a release signed
// with a key made for this run and is reached under the build's update host name; a loopback page
// on port 3001 stands in for the web application and asks for checks.
#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "fixtures/update_server/fake_update_server.hpp"
#include "fixtures/update_server/minisign_tool.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr int kPagePort = 3001;
constexpr const char* kManifestPath = "/download/desktop/tavrin/latest.json";

// runCheck(label) calls check_desktop_update and reports the answer's keys in order, the answer or
// the rejection, and how long it took.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title><script>
const report = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
window.runCheck = async (label) => {
  const started = performance.now();
  try {
    const answer = await window.__TAVRIN_SHELL_IPC__.invoke('check_desktop_update', {});
    await report({ check: label, keys: Object.keys(answer), answer,
                   ms: performance.now() - started });
  } catch (error) {
    await report({ check: label, error: String(error), ms: performance.now() - started });
  }
};
addEventListener('load', () => report({ landed: location.href }));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

std::optional<json> wait_check(const ProgramRun& program, const std::string& label,
                               std::chrono::milliseconds timeout = 90s) {
  auto r = program.wait_report_if(
      "ipc", [&](const json& j) { return j["payload"].value("check", "") == label; }, timeout);
  if (!r) return std::nullopt;
  return (*r)["payload"];
}

TEST(UpdatesEndToEnd, CheckAnswersStallsAndBusyFlows) {
  tavrin::testing::TempFolder root;
  const auto keys = tavrin::testing::minisign_generate(root.path() / "keys", "update");
  const auto archive_file = root.path() / "tavrin-0.2.0.tar.gz";
  tavrin::testing::write_file(archive_file, std::string(4096, 'a'));
  ASSERT_TRUE(tavrin::testing::minisign_sign(keys, archive_file, root.path() / "archive.minisig",
                                             "timestamp:1700000000"));

  tavrin::testing::FakeUpdateServer host(root.path() / "tls", tavrin::config::kUpdateHost);
  ASSERT_TRUE(host.start());
  const json manifest = {
      {"version", "0.2.0"},
      {"notes", "更快的导入"},
      {"pub_date", "2025-06-01T08:00:00Z"},
      {"policy", "prompt"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", host.url("/download/desktop/tavrin/tavrin-0.2.0.tar.gz")},
          {"signature", tavrin::testing::read_file(root.path() / "archive.minisig")}}}}}};
  host.serve(kManifestPath, {.body = manifest.dump()});

  tavrin::e2e::LoopbackServer pages(kPagePort, [](httplib::Server& server) {
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  });
  ASSERT_TRUE(pages.bound()) << "port " << kPagePort << " on 127.0.0.1 is taken";

  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", "http://localhost:3001"},
                                   {"TAVRIN_E2E_UPDATE_CONNECT_TO", host.connect_to()},
                                   {"TAVRIN_E2E_UPDATE_CA", host.ca_file()},
                                   {"TAVRIN_E2E_UPDATE_PUBKEY", keys.public_key_setting()}});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_report_if(
      "ipc", [](const json& j) { return j["payload"].contains("landed"); }, 120s));

  // The monitor checks once the toolbar page has loaded; the toolbar receives the pushed state.
  std::optional<json> pushed;
  for (int i = 0; i < 300 && !pushed; ++i) {
    program.eval("main-toolbar",
                 "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {toolbarState: "
                 "window.__TAVRIN_DESKTOP_UPDATE_STATE__ ?? null})");
    pushed = program.wait_report_if(
        "ipc",
        [](const json& j) {
          const auto& s = j["payload"].value("toolbarState", json());
          return s.is_object() && s.value("phase", "") == "available";
        },
        1s);
  }
  ASSERT_TRUE(pushed) << "no available state reached the toolbar";
  EXPECT_EQ((*pushed)["payload"]["toolbarState"],
            json::parse(R"({"available":true,"downloadedBytes":0,"errorCode":null,
              "installing":false,"mandatory":false,"minimumSupportedVersion":null,
              "notes":"更快的导入","phase":"available","policy":"prompt","totalBytes":null,
              "version":"0.2.0"})"));
  EXPECT_GE(host.count(kManifestPath), 1u);

  // The page's check: the seven keys in order.
  program.eval("main-content", "runCheck('found')");
  auto found = wait_check(program, "found");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["keys"], json::parse(R"(["available","version","current_version","notes",
    "policy","mandatory","minimum_supported_version"])"));
  EXPECT_EQ((*found)["answer"], json::parse(R"({"available":true,"version":"0.2.0",
    "current_version":"0.1.12","notes":"更快的导入","policy":"prompt","mandatory":false,
    "minimum_supported_version":null})"));

  // A manifest that never comes: the facility's text after its 15 seconds.
  host.serve(kManifestPath, {.stall_head = true});
  program.eval("main-content", "runCheck('stalled')");
  auto stalled = wait_check(program, "stalled", 120s);
  ASSERT_TRUE(stalled);
  EXPECT_EQ((*stalled)["error"],
            "could not fetch the update manifest: no complete answer within 15 seconds");
  EXPECT_GE((*stalled)["ms"].get<double>(), 14'500);
  EXPECT_LT((*stalled)["ms"].get<double>(), 60'000);

  // A flow holds the update lock: the answer comes from the state, and no request is made.
  host.serve(kManifestPath, {.body = manifest.dump()});
  program.control({{"update_phase", "downloading"}, {"version", "0.3.0"}});
  ASSERT_TRUE(program.wait_report("update-phase-set", 30s));
  const auto requests_before = host.count(kManifestPath);
  program.eval("main-content", "runCheck('busy')");
  auto busy = wait_check(program, "busy");
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["answer"], json::parse(R"({"available":true,"version":"0.3.0",
    "current_version":"0.1.12","notes":null,"policy":"prompt","mandatory":false,
    "minimum_supported_version":null})"));
  EXPECT_EQ(host.count(kManifestPath), requests_before);
}

}  // namespace
