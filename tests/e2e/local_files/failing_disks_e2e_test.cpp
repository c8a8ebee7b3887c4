// Local files on disks that fail, through the whole program under Xvfb: a data disk that is full
// when the program starts, one so full that the data folder cannot be made, and a save folder that
// turns read-only between a save's last chunk and its completion. The disks are real (a small
// tmpfs, a read-only bind mount), mounted in a mount namespace of this test's own, which the
// programs it starts share and which nothing outside sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::run_command;
using namespace std::chrono_literals;

const std::string kHost = "http://localhost:3001";
const std::string kJournalName = "native-save-recovery.json";
const std::string kEmptyJournal = "{\n  \"sessions\": []\n}";
// Every wait ends on its event; these only bound a run that went wrong on a busy machine.
constexpr auto kPatience = 300s;

std::string g_cannot_mount;  // why this run cannot mount anything; empty when it can

// Called first in main, while this process has one thread: everything mounted afterwards stays
// in this process and its children.
std::string enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("no mount namespace of its own: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  return {};
}

// A mount that goes with its owner; release() takes it away earlier.
class Mounted {
 public:
  Mounted() = default;
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() { release(); }

  // A tmpfs at `at`; an error text when it cannot be mounted.
  std::string tmpfs(const fs::path& at, const std::string& options) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return "no tmpfs at " + at.string() + ": " + std::strerror(errno);
    at_ = at;
    return {};
  }
  // `folder` seen read-only through a bind mount of itself; an error text when it cannot be.
  std::string read_only(const fs::path& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "no bind mount at " + folder.string() + ": " + std::strerror(errno);
    at_ = folder;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::string("no read-only bind mount: ") + std::strerror(errno);
    return {};
  }
  void release() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    at_.clear();
  }

 private:
  fs::path at_;
};

// Fills the file system of `folder` to its last byte through one file, which it answers; with
// `inodes`, also to its last inode.
fs::path fill(const fs::path& folder, bool inodes) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  const std::string block(1 << 16, 'x');
  for (std::size_t size = block.size(); fd >= 0 && size > 0;) {
    if (::write(fd, block.data(), size) < 0) {
      EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
      if (errno != ENOSPC) break;
      size /= 2;  // down to a write of one byte that finds no room
    }
  }
  if (fd >= 0) ::close(fd);
  for (int i = 0; inodes; ++i) {
    const int more = ::open((folder / ("inode-" + std::to_string(i))).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (more < 0) {
      EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
    ::close(more);
  }
  struct statvfs st {};
  EXPECT_EQ(::statvfs(folder.c_str(), &st), 0);
  EXPECT_EQ(st.f_bavail, 0u) << "the disk is not full";
  if (inodes) {
    EXPECT_EQ(st.f_favail, 0u) << "inodes are left";
  }
  return filler;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stand-in for the web application: each step reports its answer or its error under its name.
constexpr const char* kSavePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title><script>
const ipc = () => window.__TAVRIN_SHELL_IPC__;
window.__e2eReport = (payload) => ipc().invoke('e2e_report', payload);
const step = async (name, work) => {
  try {
    window.__e2eReport({case: name, reply: await work()});
  } catch (error) {
    window.__e2eReport({case: name, error: String(error)});
  }
};
const begin = async (text) => {
  window.__token = await ipc().invoke('begin_native_save', {suggestedName: 'paper.pdf'});
  return ipc().invoke('append_native_save_chunk', {token: window.__token, chunkBase64: btoa(text)});
};
const complete = () => ipc().invoke('complete_native_save', {token: window.__token});
window.__begin = (name, text) => step(name, () => begin(text));
window.__complete = (name) => step(name, complete);
window.__save = (name, text) => step(name, async () => { await begin(text); return complete(); });
addEventListener('load', () => window.__e2eReport({landed: location.href}));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

class FailingDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_cannot_mount.empty()) GTEST_SKIP() << g_cannot_mount;
    fs::create_directories(data_home);
    fs::create_directories(exports);
  }

  // Starts the program on the stand-in with every save panel answering `target`, with the
  // environment's `more` on top.
  std::unique_ptr<ProgramRun> start(std::vector<std::pair<std::string, std::string>> more = {}) {
    fs::remove(root.path() / "report.jsonl");  // a run before this one reported there too
    more.insert(more.begin(), {{"TAVRIN_E2E_HOST", kHost}, {"TAVRIN_E2E_SAVE_TARGET", target}});
    return std::make_unique<ProgramRun>(root.path(), std::move(more), TAVRIN_E2E_HARNESS,
                                        std::vector<std::string>{}, true);
  }
  // Whether `folder` stops this user from writing in it.
  static bool stops_writes(const fs::path& folder) {
    const int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (probe < 0) return true;
    ::close(probe);
    fs::remove(folder / "probe");
    return false;
  }
  // Whether the main window came; false at once when the program ended first.
  static bool ready(ProgramRun& program) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!program.reports("ready").empty()) return true;
      if (program.wait_exit(100ms)) return false;
    }
    return false;
  }
  static bool landed(const ProgramRun& program) {
    return program
        .wait_report_if(
            "ipc",
            [](const json& r) {
              return r.contains("payload") && r.at("payload").is_object() &&
                     r.at("payload").contains("landed");
            },
            kPatience)
        .has_value();
  }
  // Runs a step of the page and answers what it reported: "reply" or "error".
  static json step(const ProgramRun& program, const std::string& name, const std::string& script) {
    program.eval("main-content", script);
    auto r = program.wait_report_if(
        "ipc",
        [&](const json& j) {
          return j.contains("payload") && j.at("payload").is_object() &&
                 j.at("payload").value("case", "") == name;
        },
        kPatience);
    if (!r) {
      ADD_FAILURE() << "the page never reported step " << name;
      return json::object();
    }
    return r->at("payload");
  }
  // A start-up that stops: the modal message with `reason` comes, waits for the user, and once
  // closed the process ends with code 101 and the same reason on standard error.
  static void expect_stop_message(ProgramRun& program, const std::string& reason,
                                  const std::string& screenshot) {
    ASSERT_TRUE(program.started());
    const std::string headline = "Tavrin 塔文无法启动";
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(program.wait_exit(100ms)) << "it ended without a message\n"
                                             << program.stderr_text();
      std::istringstream ids(
          run_command("xdotool search --onlyvisible --pid " + std::to_string(program.pid())));
      for (std::string id; ids >> id;)
        if (run_command("xdotool getwindowname " + id) == headline + "\n") window = id;
    }
    ASSERT_FALSE(window.empty()) << "no window of the message came";
    const std::string props =
        run_command("xprop -id " + window + " _NET_WM_STATE _NET_WM_WINDOW_TYPE");
    EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;

    const json shown =
        json::parse(run_command(std::string(TAVRIN_PYTHON) + " " + TAVRIN_READ_MESSAGE + " " +
                                std::to_string(program.pid())),
                    nullptr, false);
    ASSERT_TRUE(shown.is_object()) << "the message could not be read";
    EXPECT_EQ(shown.value("texts", json::array()), json::array({headline, reason})) << shown.dump();
    EXPECT_EQ(shown.value("modal", false), true);
    const json buttons = shown.value("buttons", json::array());
    ASSERT_EQ(buttons.size(), 1u) << shown.dump();
    EXPECT_EQ(buttons.at(0).value("name", ""), "退出");
    (void)run_command("import -window " + window + " " + TAVRIN_E2E_ARTIFACTS + "/" + screenshot);
    EXPECT_FALSE(program.wait_exit(100ms)) << "the process waits for the user";

    const json at = buttons.at(0).value("at", json::array());
    ASSERT_EQ(at.size(), 2u);
    (void)run_command("xdotool mousemove --sync " + std::to_string(at.at(0).get<int>()) + " " +
                      std::to_string(at.at(1).get<int>()) + " click 1");
    EXPECT_EQ(program.wait_exit(60s), 101);
    EXPECT_NE(program.stderr_text().find(
                  "Failed to setup app: error encountered during setup hook: " + reason),
              std::string::npos)
        << program.stderr_text();
  }
  std::string staging_files() const {
    std::string found;
    for (const auto& name : names_in(exports))
      if (name.ends_with(".part")) found += name;
    return found;
  }

  tavrin::testing::TempFolder root;
  fs::path data_home = root.path() / "data";  // XDG_DATA_HOME of the program
  fs::path data = data_home / "cn.tavrin.desktop";
  fs::path journal = data / kJournalName;
  fs::path exports = root.path() / "exports";
  fs::path target = exports / "paper.pdf";
  tavrin::e2e::LoopbackServer stand_in{
      3001, [](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kSavePage, "text/html; charset=utf-8");
        });
      }};
};

// The journal of an earlier save is on a data disk that is full when the program starts: it starts
// all the same, keeps the journal, answers a save while the disk is full with the journal's text,
// and saves once there is room again, without a restart.
TEST_F(FailingDisks, AFullDataDiskStillStartsAndSavesOnceThereIsRoomAgain) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  Mounted disk;
  if (auto error = disk.tmpfs(data_home, "size=256k,mode=0755"); !error.empty())
    GTEST_SKIP() << error;
  fs::create_directories(data);
  const fs::path left = exports / ".old.pdf.tavrin-save-1-0-0.part";
  std::ofstream(left) << "what a crash left";
  const std::string earlier = R"({"sessions":[{"token":"save-1-0","temporaryPath":")" +
                              left.string() + R"(","createdAtMillis":1,"lastActivityMillis":2}]})";
  std::ofstream(journal) << earlier;
  const fs::path filler = fill(data_home, false);

  auto program = start();
  ASSERT_TRUE(ready(*program)) << "the main window never came\n" << program->stderr_text();
  EXPECT_NE(
      program->stderr_text().find(
          "[Tavrin Desktop] failed to rewrite the save recovery journal at " + journal.string() +
          ", kept it as it was: 无法写入本地保存恢复日志：No space left on device\n"),
      std::string::npos)
      << program->stderr_text();
  EXPECT_FALSE(fs::exists(left)) << "the staging file the journal names is removed all the same";
  EXPECT_EQ(read_file(journal), earlier);
  ASSERT_TRUE(landed(*program)) << "the stand-in page never loaded";
  (void)program->layout(fs::path(TAVRIN_E2E_ARTIFACTS) / "local-files-full-data-disk.png");

  const json full = step(*program, "full", "window.__save('full', 'first');");
  EXPECT_EQ(full.value("error", ""), "无法写入本地保存恢复日志：No space left on device")
      << full.dump();
  EXPECT_EQ(names_in(exports), std::vector<std::string>{}) << "nothing of the save is left";

  fs::remove(filler);
  const json room = step(*program, "room", "window.__save('room', 'second');");
  EXPECT_TRUE(room.contains("reply") && room.at("reply").is_null()) << room.dump();
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(names_in(exports), std::vector<std::string>{"paper.pdf"});
  EXPECT_EQ(read_file(journal), kEmptyJournal) << "the earlier record is owed no more";
}

// A data disk so full that not even the data folder can be made: start-up stops, and says why in
// a modal message that the user reads and closes before the process ends with code 101.
TEST_F(FailingDisks, AStartThatMustStopSaysWhyInAMessageTheUserCloses) {
  Mounted disk;
  if (auto error = disk.tmpfs(data_home, "size=64k,nr_inodes=32,mode=0755"); !error.empty())
    GTEST_SKIP() << error;
  (void)fill(data_home, true);

  auto program = start();
  expect_stop_message(*program,
                      "无法创建桌面端数据目录：" + data.string() + "：No space left on device",
                      "local-files-start-up-stopped.png");
}

// A data folder that is no folder: the message names it.
TEST_F(FailingDisks, ADataFolderThatIsNoFolderIsNamedInTheMessage) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* cause;
  } cases[] = {
      {"dangling-link", [&] { fs::create_symlink(root.path() / "gone", data); }, "File exists"},
      {"regular-file", [&] { std::ofstream(data) << "a file"; }, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    c.prepare();
    auto program = start();
    expect_stop_message(*program, "无法创建桌面端数据目录：" + data.string() + "：" + c.cause,
                        std::string("local-files-data-folder-") + c.name + ".png");
  }
}

// The runtime folder holds the tray icon, the single-instance lock and the navigation guard's
// socket. Full or read-only, the program starts without a tray icon and says why, the guard
// judges, pages, calls and saves work, and a later launch hands over to the running one.
TEST_F(FailingDisks, ARuntimeFolderThatCannotBeWrittenStartsWithoutATrayIcon) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  const fs::path runtime = root.path() / "runtime-disk";  // XDG_RUNTIME_DIR of the program
  const fs::path own = runtime / "cn.tavrin.desktop";
  struct Case {
    const char* name;
    std::function<std::string(Mounted&)> mount;  // an error text when it cannot be made
    std::string tray_error;
  } cases[] = {
      {"full",
       [&](Mounted& disk) {
         if (auto error = disk.tmpfs(runtime, "size=64k,mode=0700"); !error.empty()) return error;
         (void)fill(runtime, false);
         return std::string();
       },
       "cannot write the tray icon: write: No space left on device"},
      {"read-only",
       [&](Mounted& disk) {
         if (auto error = disk.read_only(runtime); !error.empty()) return error;
         return stops_writes(runtime) ? std::string()
                                      : "a read-only bind mount does not stop this user";
       },
       "cannot create " + (own / "tray").string() + ": Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    Mounted disk;
    if (auto error = c.mount(disk); !error.empty()) GTEST_SKIP() << error;

    auto program = start({{"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(ready(*program)) << "the main window never came\n" << program->stderr_text();
    EXPECT_NE(program->stderr_text().find("[Tavrin Desktop] no tray icon: " + c.tray_error + "\n"),
              std::string::npos)
        << program->stderr_text();
    EXPECT_FALSE(fs::exists(own / "tray" / "tavrin-tray-symbolic.svg"));
    EXPECT_EQ(program->stderr_text().find("navigation guard unavailable"), std::string::npos)
        << "the guard judges navigations\n"
        << program->stderr_text();
    ASSERT_TRUE(landed(*program)) << "the stand-in page never loaded\n" << program->stderr_text();
    const json saved = step(*program, c.name, std::string("window.__save('") + c.name + "', 'x');");
    EXPECT_TRUE(saved.contains("reply") && saved.at("reply").is_null()) << saved.dump();
    EXPECT_EQ(read_file(target), "x");
    // A later launch still finds this one and hands over, so its start-up cleanup never runs
    // beside this one's saves.
    ProgramRun second(root.path(), {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(second.wait_exit(60s), 0);
    EXPECT_TRUE(program->wait_report("second-instance", kPatience)) << program->stderr_text();
    program->control({{"quit", true}});
    EXPECT_EQ(program->wait_exit(60s), 0) << program->stderr_text();
    fs::remove(target);
  }
}

// A journal that does not parse in a read-only data folder cannot be moved aside: the program
// starts all the same and says so, keeps the journal byte for byte, answers saves with the
// journal's error while the folder stays read-only, and once it can be written again moves the
// journal aside before its first journal write, without a restart.
TEST_F(FailingDisks, AnInvalidJournalInAReadOnlyDataFolderIsKeptAndStartUpGoesOn) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  fs::create_directories(data);
  const std::string broken = R"({"sessions":[{"token":"save-1-0","temporaryPath":")";
  std::ofstream(journal) << broken;
  Mounted read_only;
  if (auto error = read_only.read_only(data); !error.empty()) GTEST_SKIP() << error;
  if (!stops_writes(data)) GTEST_SKIP() << "a read-only bind mount does not stop this user";

  auto program = start();
  ASSERT_TRUE(ready(*program)) << "the main window never came\n" << program->stderr_text();
  EXPECT_NE(program->stderr_text().find(
                "[Tavrin Desktop] failed to quarantine invalid save recovery journal at " +
                journal.string() + ", kept it as it was: Read-only file system ("),
            std::string::npos)
      << program->stderr_text();
  EXPECT_EQ(read_file(journal), broken);
  EXPECT_EQ(names_in(data), std::vector<std::string>{kJournalName});
  ASSERT_TRUE(landed(*program)) << "the stand-in page never loaded";

  const json refused = step(*program, "read-only", "window.__save('read-only', 'first');");
  EXPECT_EQ(refused.value("error", ""), "无法创建本地保存恢复日志临时文件：Read-only file system")
      << refused.dump();
  EXPECT_EQ(names_in(exports), std::vector<std::string>{}) << "nothing of the save is left";
  EXPECT_EQ(read_file(journal), broken);

  read_only.release();
  const json saved = step(*program, "writable", "window.__save('writable', 'second');");
  EXPECT_TRUE(saved.contains("reply") && saved.at("reply").is_null()) << saved.dump();
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(read_file(journal), kEmptyJournal);
  const auto names = names_in(data);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_TRUE(names[1].starts_with(std::string(kJournalName) + ".invalid-")) << names[1];
  EXPECT_EQ(read_file(data / names[1]), broken) << "the journal kept for diagnosis";
  EXPECT_NE(
      program->stderr_text().find("[Tavrin Desktop] quarantined invalid save recovery journal at " +
                                  (data / names[1]).string() + ": "),
      std::string::npos)
      << program->stderr_text();
}

// The save folder turns read-only after the last chunk: the completion fails and its staging file
// cannot be deleted, so its record stays; once the folder can be written again, the next start
// deletes the file.
TEST_F(FailingDisks, AStagingFileThatAFailedCompletionLeftGoesAtTheNextStart) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  {
    auto program = start();
    ASSERT_TRUE(landed(*program)) << "the stand-in page never loaded\n" << program->stderr_text();
    const json begun = step(*program, "begun", "window.__begin('begun', 'content');");
    ASSERT_TRUE(begun.contains("reply") && begun.at("reply").is_null()) << begun.dump();
    const std::string staging = staging_files();
    ASSERT_FALSE(staging.empty());

    Mounted read_only;
    if (auto error = read_only.read_only(exports); !error.empty()) GTEST_SKIP() << error;
    const int probe = ::open((exports / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (probe >= 0) {
      ::close(probe);
      GTEST_SKIP() << "a read-only bind mount does not stop this user";
    }
    const json completed = step(*program, "completed", "window.__complete('completed');");
    EXPECT_EQ(completed.value("error", ""), "无法完成文件保存：Read-only file system")
        << completed.dump();
    EXPECT_EQ(staging_files(), staging);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(read_file(journal).find(staging), std::string::npos)
        << "the journal no longer names the staging file\n"
        << read_file(journal);

    read_only.release();
    program->control({{"quit", true}});
    ASSERT_EQ(program->wait_exit(60s), 0);
  }
  auto again = start();
  auto setup = again->wait_report("setup", kPatience);
  ASSERT_TRUE(setup) << again->stderr_text();
  EXPECT_EQ(setup->value("ok", false), true);
  EXPECT_EQ(names_in(exports), std::vector<std::string>{});
  EXPECT_EQ(read_file(journal), kEmptyJournal);
}

}  // namespace

int main(int argc, char** argv) {
  g_cannot_mount = enter_private_mount_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
