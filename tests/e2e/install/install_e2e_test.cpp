// The real program, started from a marked install folder of version A, finds version B on the
// fake update host (https, an archive made and signed by scripts/make-update-archive), downloads
// and verifies it with its own updater, installs it and relaunches into it: once through the page
// command the toolbar's update button calls, once through install on quit and the tray's quit.
// Version B starts from the same path with the same arguments and none of A's descriptors.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "config/build_settings.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "fixtures/update_server/fake_update_server.hpp"
#include "fixtures/update_server/minisign_tool.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::e2e {
namespace {

const std::vector<std::string> kArgs{"with space", "quo\"te's", std::string("\xff\xfe", 2)};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The sockets and pipes above the standard three, by inode: only inheritance can make two
// processes hold the same one.
std::set<std::string> shared_kind_fds(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::stoi(e.path().filename().string()) <= 2) continue;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[") || target.starts_with("pipe:[")) out.insert(target);
  }
  return out;
}

std::string environ_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class UpdatesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_out(root, "0.1.12");
    lay_out(tmp.path() / "b", "0.2.0");
    pack(tmp.path() / "b", archive);
    ASSERT_TRUE(sh("minisign -Vq -p " + q(keys.public_key) + " -m " + q(archive)));
    ASSERT_TRUE(host.start());
  }
  // Packs the install folder `dir` with the publishing script into `out`, signed with the key.
  void pack(const fs::path& dir, const fs::path& out) {
    ASSERT_TRUE(sh("TAVRIN_CHECK_UPDATE_ARCHIVE=" + q(TAVRIN_CHECK_UPDATE_ARCHIVE) + " " +
                   std::string(TAVRIN_SOURCE_DIR) + "/scripts/make-update-archive " + q(dir) + " " +
                   q(keys.secret_key) + " " + q(out) + " >/dev/null"));
  }
  // The host offers `version` with `policy`, pointing at the signed archive `file`.
  void offer(const char* policy, const std::string& version = "0.2.0") {
    offer(policy, version, archive);
  }
  void offer(const char* policy, const std::string& version, const fs::path& file) {
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "e2e release"},
        {"policy", policy},
        {"platforms",
         {{"linux-x86_64",
           {{"url", host.url(kArchivePath)},
            {"signature", tavrin::testing::read_file(file.string() + ".minisig")}}}}}};
    host.serve(kManifestPath, {.body = manifest.dump()});
    host.serve(kArchivePath, {.body = tavrin::testing::read_file(file)});
  }
  void TearDown() override {
    if (b_pid > 0) {
      ::kill(b_pid, SIGTERM);
      for (int i = 0; i < 200 && ::kill(b_pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
      if (::kill(b_pid, 0) == 0) ::kill(b_pid, SIGKILL);
    }
  }
  // An install folder of `version`: the harness as its program, stripped of debug data.
  void lay_out(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir / "bin");
    ASSERT_TRUE(
        sh("objcopy --strip-debug " + q(TAVRIN_E2E_HARNESS) + " " + q(dir / "bin/tavrin-desktop")));
    std::ofstream(dir / "tavrin-desktop.install")
        << "Tavrin Desktop install folder\nversion=" << version << "\n";
    fs::create_directories(dir / "share");
    std::ofstream(dir / "share/release.txt") << version << "\n";
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"TAVRIN_E2E_UPDATE_CONNECT_TO", host.connect_to()},
            {"TAVRIN_E2E_UPDATE_CA", host.ca_file()},
            {"TAVRIN_E2E_UPDATE_PUBKEY", keys.public_key_setting()},
            {"DESKTOP_STARTUP_ID", "launch-of-a"},
            {"LSAN_OPTIONS",
             "suppressions=" TAVRIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"}};
  }

  // After A asked for the relaunch: A ends with 0, B starts from the new tree, intact.
  void expect_relaunched_into_b(ProgramRun& a, const std::set<std::string>& a_fds) {
    ASSERT_EQ(a.wait_exit(120s), 0) << "A ends with exit code 0";
    auto started = a.wait_report_if(
        "started", [&](const nlohmann::json& r) { return r["pid"].get<pid_t>() != a.pid(); }, 120s);
    ASSERT_TRUE(started) << "B never started";
    b_pid = (*started)["pid"].get<pid_t>();
    EXPECT_NE((*started)["marker"].get<std::string>().find("version=0.2.0"), std::string::npos)
        << "B runs from the new tree: " << started->dump();
    std::vector<std::string> expected{hex_bytes((root / "bin/tavrin-desktop").string())};
    for (auto& arg : kArgs) expected.push_back(hex_bytes(arg));
    EXPECT_EQ((*started)["args_hex"].get<std::vector<std::string>>(), expected);
    // B's own window is up (A reported the first "ready" into the same file).
    for (int i = 0; i < 1200 && a.reports("ready").size() < 2; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_GE(a.reports("ready").size(), 2u) << "B never became ready";
    for (const auto& fd : shared_kind_fds(b_pid))
      EXPECT_FALSE(a_fds.contains(fd)) << fd << " of A leaked into B";
    EXPECT_EQ(environ_of(b_pid).find("DESKTOP_STARTUP_ID="), std::string::npos);
    std::ifstream release(root / "share/release.txt");
    std::string line;
    std::getline(release, line);
    EXPECT_EQ(line, "0.2.0");
    std::vector<std::string> beside;
    for (auto& e : fs::directory_iterator(root.parent_path()))
      beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"tavrin"}) << "no staging folder or old tree left";
  }

  static constexpr const char* kManifestPath = "/download/desktop/tavrin/latest.json";
  static constexpr const char* kArchivePath = "/download/desktop/tavrin/tavrin-0.2.0.tar.gz";
  tavrin::testing::TempFolder tmp;
  fs::path root = tmp.path() / "apps/tavrin";
  fs::path archive = tmp.path() / "tavrin-0.2.0-linux-x86_64.tar.gz";
  tavrin::testing::MinisignKeys keys = tavrin::testing::minisign_generate(tmp.path(), "update");
  tavrin::testing::FakeUpdateServer host{tmp.path() / "tls", tavrin::config::kUpdateHost};
  pid_t b_pid = -1;
};

constexpr const char* kInvoke = "window.__TAVRIN_SHELL_IPC__.invoke";

// Calls `command` from the toolbar page and answers what it replied or the rejection's text, with
// the update state after it.
nlohmann::json toolbar_call(ProgramRun& run, const std::string& command, const std::string& tag) {
  run.eval("main-toolbar",
           std::string("{ const done = (o) => ") + kInvoke +
               "('get_desktop_update_state', {}).then((s) => " + kInvoke +
               "('e2e_report', Object.assign(o, { tag: '" + tag + "', state: s })));\n" + kInvoke +
               "('" + command +
               "', {}).then((r) => done({ answer: r }), (e) => done({ error: String(e) })); }");
  auto r = run.wait_report_if(
      "ipc", [&](const nlohmann::json& j) { return j["payload"].value("tag", "") == tag; }, 120s);
  return r ? (*r)["payload"] : nlohmann::json();
}

std::string first_line(const fs::path& file) {
  std::string line;
  std::getline(std::ifstream(file) >> std::ws, line);
  return line;
}

TEST_F(UpdatesE2E, InstallNowFromTheToolbarRelaunchesIntoTheNewVersion) {
  offer("prompt");
  ProgramRun a(tmp.path() / "run", env(), (root / "bin/tavrin-desktop").string(), kArgs);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.wait_report("ready", 120s)) << "A never became ready";
  const auto a_fds = shared_kind_fds(a.pid());
  a.eval("main-toolbar", std::string(kInvoke) + "('install_desktop_update', {}).then((r) => " +
                             kInvoke + "('e2e_report', { install: r }), (e) => " + kInvoke +
                             "('e2e_report', { installError: String(e) }));");
  expect_relaunched_into_b(a, a_fds);
}

TEST_F(UpdatesE2E, InstallOnQuitThroughTheTraysQuit) {
  offer("installOnQuit");
  ProgramRun a(tmp.path() / "run", env(), (root / "bin/tavrin-desktop").string(), kArgs);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.wait_report("ready", 120s)) << "A never became ready";
  // A check that finds an installOnQuit release downloads and parks it; the pages learn when the
  // verified archive is parked.
  a.eval("main-toolbar", std::string(kInvoke) + "('check_desktop_update', {});");
  bool ready = false;
  for (int i = 0; i < 600 && !ready; ++i) {
    a.eval("main-toolbar", std::string(kInvoke) + "('get_desktop_update_state', {}).then((s) => " +
                               kInvoke + "('e2e_report', { state: s }));");
    std::this_thread::sleep_for(200ms);
    for (auto& r : a.reports("ipc"))
      if (r["payload"].contains("state") && r["payload"]["state"]["phase"] == "readyToInstall")
        ready = true;
  }
  ASSERT_TRUE(ready) << "the update was never parked";
  std::string installed;
  std::getline(std::ifstream(root / "share/release.txt") >> std::ws, installed);
  EXPECT_EQ(installed, "0.1.12") << "nothing is installed before the quit";
  const auto a_fds = shared_kind_fds(a.pid());
  a.control({{"quit", true}});
  expect_relaunched_into_b(a, a_fds);
}

// Run from the build tree, the program cannot update itself: an install-on-quit release is not
// fetched and promised, install now says so before a download, and the tray's quit still ends it.
TEST_F(UpdatesE2E, OutsideAnInstallFolderNothingIsFetchedAndTheTraysQuitEnds) {
  offer("installOnQuit");
  auto vars = env();
  vars.emplace_back("TAVRIN_E2E_RECORD_NOTIFICATIONS", "1");
  ProgramRun a(tmp.path() / "run", vars);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.wait_report("ready", 120s)) << "the program never became ready";
  const std::string not_installed = "Tavrin Desktop is not running from an install folder";

  auto checked = toolbar_call(a, "check_desktop_update", "check");
  ASSERT_TRUE(checked.is_object()) << "no answer";
  EXPECT_EQ(checked["answer"]["available"], true) << checked.dump();
  EXPECT_EQ(checked["answer"]["policy"], "installOnQuit") << checked.dump();
  EXPECT_EQ(checked["state"]["phase"], "error") << checked.dump();
  EXPECT_EQ(checked["state"]["errorCode"], "install_failed") << checked.dump();

  auto now = toolbar_call(a, "install_desktop_update", "now");
  EXPECT_NE(now.value("error", "").find(not_installed), std::string::npos) << now.dump();
  EXPECT_EQ(now["state"]["phase"], "error") << now.dump();

  // A further check changes nothing of that.
  (void)toolbar_call(a, "check_desktop_update", "again");
  EXPECT_GE(host.count(kManifestPath), 3u);
  EXPECT_EQ(host.count(kArchivePath), 0u) << "the archive was requested";
  for (const auto& n : a.reports("notified"))
    EXPECT_NE(n["title"], "Tavrin 更新已准备") << "a notification promised an install";

  a.control({{"quit", true}});
  EXPECT_EQ(a.wait_exit(60s), 0) << "the tray's quit ends the program";
  EXPECT_EQ(host.count(kArchivePath), 0u);
}

// A hostile update host points a newer version at a genuinely signed older archive, or at the
// same release under other build metadata: the install is refused before anything is swapped.
TEST_F(UpdatesE2E, AnArchiveInstallsOnlyUnderTheVersionItsMarkerNames) {
  const fs::path older = tmp.path() / "tavrin-0.1.10-linux-x86_64.tar.gz";
  lay_out(tmp.path() / "older", "0.1.10");
  pack(tmp.path() / "older", older);
  ProgramRun a(tmp.path() / "run", env(), (root / "bin/tavrin-desktop").string(), kArgs);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.wait_report("ready", 120s)) << "A never became ready";
  struct Case {
    const char* offered;
    fs::path file;
    const char* holds;
  };
  const Case cases[] = {{"0.3.0", older, "0.1.10"}, {"0.2.0+1", archive, "0.2.0"}};
  for (const auto& c : cases) {
    offer("prompt", c.offered, c.file);
    const auto requests = host.count(kArchivePath);
    auto answer = toolbar_call(a, "install_desktop_update", c.offered);
    ASSERT_TRUE(answer.is_object()) << c.offered << ": no answer";
    EXPECT_NE(answer.value("error", "")
                  .find("the update archive holds version " + std::string(c.holds) +
                        ", but the update manifest offers version " + c.offered),
              std::string::npos)
        << answer.dump();
    EXPECT_EQ(answer["state"]["phase"], "error") << answer.dump();
    EXPECT_EQ(answer["state"]["errorCode"], "install_failed") << answer.dump();
    EXPECT_EQ(host.count(kArchivePath), requests + 1) << "the archive was fetched and refused";
    EXPECT_EQ(first_line(root / "share/release.txt"), "0.1.12") << c.offered;
    EXPECT_EQ(first_line(root / "tavrin-desktop.install"), "Tavrin Desktop install folder");
    std::vector<std::string> beside;
    for (auto& e : fs::directory_iterator(root.parent_path()))
      beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"tavrin"}) << "no staging folder left";
  }
  EXPECT_EQ(a.wait_exit(1s), std::nullopt) << "the program keeps running";
  std::ifstream marker(root / "tavrin-desktop.install");
  std::string text((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_NE(text.find("version=0.1.12"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrin::e2e
