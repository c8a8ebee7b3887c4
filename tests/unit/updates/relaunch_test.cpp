// The relaunch command and its start: the script and its arguments, one child for any number of
// requests, and what the child inherits.
#include "updates/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process_spawn.hpp"
#include "update_flow_fixture.hpp"

namespace tavrin::updates::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The sh -c form gives the word after the script to $0 and the rest to $1 onward. So
// "tavrin-desktop-restart" is $0, and 4242 is $1, the process that kill -0 polls. After the shift,
// "$@" begins at the target path, and exec puts the target in the shell's place.
TEST(RestartCommand, ScriptAndArgumentsInOrder) {
  EXPECT_EQ(kRestartScript.size(), 68u);
  // The arguments are ones that a shell would split or alter if they were pasted into the script
  // text. Handed over as separate words they need no quoting, and bytes that are not valid UTF-8
  // pass through unchanged.
  EXPECT_EQ(restart_command(4242, "/opt/t/bin/tavrin-desktop", {"a b", "\"q\"", "\xff\xfe"}),
            (std::vector<std::string>{
                "/bin/sh", "-c",
                R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; shift; exec "$@")",
                "tavrin-desktop-restart", "4242", "/opt/t/bin/tavrin-desktop", "a b", "\"q\"",
                "\xff\xfe"}));
  EXPECT_EQ(restart_command(7, "/t", {}).back(), "/t") << "no arguments: ends with the target";
}

class RelaunchTest : public UpdateFlowTest {};

// Eight threads ask at once. Each must be answered with success although one child is started, so
// a request that loses the race counts as served, not as failed.
TEST_F(RelaunchTest, ConcurrentRequestsStartOneChild) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (restart_desktop_app(*app)) ++ok;
    });
  for (auto& t : threads) t.join();
  // The exit code is read after this pump, once the main thread has worked through what the calls
  // left for it.
  app->pump();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(children_started(), 1u);
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(restart_desktop_app(*app)) << "a later request while winding down";
  EXPECT_EQ(children_started(), 1u);
  std::lock_guard lock(mutex);
  // The list of started commands is read under the fixture's mutex. The expected command waits for
  // process 4242 and, with no arguments to pass on, ends with the target path.
  EXPECT_EQ(started[0], restart_command(4242, "/opt/tavrin/bin/tavrin-desktop", {}));
}

// Two ways to fail follow each other: no target path at all, then a target whose start is refused.
// The second can answer with the start's own error only if the first left no relaunch marked as
// under way; otherwise it would be answered like the late request in the test above.
TEST_F(RelaunchTest, AFailedStartClearsTheFlag) {
  app->state<DesktopRestartTarget>()->path.reset();
  auto r = restart_desktop_app(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法确定更新后的 Tavrin 启动路径。");
  EXPECT_FALSE(runtime->relaunching.load());
  EXPECT_TRUE(pushed().empty()) << "idle: nothing stored";
  app->state<DesktopRestartTarget>()->path = "/opt/tavrin/bin/tavrin-desktop";
  start_error = "No such file or directory";
  // The state handed in still carries "install_failed" and has no version. The stored result must
  // hold "restart_failed" instead, so the old code is replaced and not kept.
  auto completed = complete_desktop_update_and_restart(
      *app, desktop_update_state_with_metadata(DesktopUpdatePhase::Installing, std::nullopt, 3, 3,
                                               "install_failed", {}));
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "No such file or directory");
  auto s = current_desktop_update_state(*app);
  EXPECT_EQ(s.phase, DesktopUpdatePhase::PendingRestart);
  EXPECT_EQ(s.error_code, "restart_failed");
  // The failed start shows in the error code, not in the phase. Both pushes say pendingRestart,
  // because the update is installed and still waits for a restart.
  EXPECT_EQ(pushed_phases(), (std::vector<std::string>{"pendingRestart", "pendingRestart"}));
  EXPECT_EQ(outcome().outcome, desktop_diagnostics::DesktopUpdaterOutcome::InstalledPendingRestart);
  // The state handed in named no version, so the recorded outcome has none either.
  EXPECT_EQ(outcome().available_version, std::nullopt);
  // A failed relaunch must not end the running program, or the user would be left with no program
  // at all.
  EXPECT_EQ(app->exit_code(), std::nullopt);
}

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The shell's redirection creates the file before echo writes to it, so existence alone is not
// enough and the text "end\n" is awaited. The target script writes this file last, so the other
// result files are complete by then.
bool wait_for(const fs::path& p, std::chrono::seconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && read_file(p).find("end\n") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// For "SigBlk:\t0000000000000000\n" and the key "SigBlk", the value starts 8 characters in, past
// the key, the colon and the tab, and runs 16 characters to the line's end. An absent key gives an
// empty string.
std::string status_line(const std::string& status, const std::string& key) {
  auto at = status.find(key + ":\t");
  return at == std::string::npos
             ? ""
             : status.substr(at + key.size() + 2, status.find('\n', at) - at - key.size() - 2);
}

// The real script waits for the old process, then the target starts with the arguments unchanged,
// with no descriptor of ours, an empty signal mask, default dispositions and no startup id.
TEST(RelaunchSpawn, TheChildWaitsThenStartsTheTargetCleanly) {
  tavrin::testing::TempFolder tmp;
  const fs::path out = tmp.path() / "out";
  const fs::path target = tmp.path() / "target";
  {
    // The stream lives in a block of its own, so the script is fully written and no longer open
    // for writing when it is executed.
    std::ofstream t(target);
    // The status is read first, by the shell's own builtins: while it waits for a child, the
    // shell blocks every signal, which a child reading it would see.
    t << "#!/bin/sh\n"
         "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < /proc/$$/status > '"
      << out.string()
      << ".status'\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
      << out.string()
      << ".args'\n"
         "ls -l /proc/$$/fd > '"
      << out.string()
      << ".fds'\n"
         "printf '%s,%s' \"${DESKTOP_STARTUP_ID-unset}\" \"${XDG_ACTIVATION_TOKEN-unset}\" > '"
      << out.string()
      << ".env'\n"
         "echo end > '"
      << out.string() << "'\n";
  }
  fs::permissions(target, fs::perms(0755));

  // The "old program": a process the script must wait for.
  pid_t old = ::fork();
  // The child only sleeps until it is killed. It would leave through _exit, so it never runs the
  // test program's exit handlers or flushes its copied buffers.
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  const fs::path marker = tmp.path() / "leak-marker";
  std::ofstream(marker).flush();
  int leaked = ::open(marker.c_str(), O_RDONLY);  // not close-on-exec
  // Descriptors 0 to 2 are the standard streams, so the marker has to sit above them to show that
  // other descriptors are closed.
  ASSERT_GE(leaked, 3);
  // A blocked signal and an ignored one both survive exec. With SIGUSR1 blocked here and SIGUSR2
  // ignored below, the child has an empty mask and default dispositions only if the spawn resets
  // them.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t saved;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  auto old_handler = ::signal(SIGUSR2, SIG_IGN);
  ::setenv("DESKTOP_STARTUP_ID", "old-launch", 1);
  ::setenv("XDG_ACTIVATION_TOKEN", "used-token", 1);

  // The last argument is empty on purpose: careless quoting would drop it without any other sign.
  const std::vector<std::string> args{"with space", "quo\"te's", "\xff\xfe bytes", ""};
  auto st = platform::spawn_detached(
      restart_command(old, target.string(), args),
      {std::begin(kRelaunchDroppedEnvironment), std::end(kRelaunchDroppedEnvironment)});
  ::unsetenv("DESKTOP_STARTUP_ID");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::signal(SIGUSR2, old_handler);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(leaked);
  // The result is asserted only after the environment, the handler, the mask and the descriptor
  // are put back. A failing ASSERT leaves the test at once and would otherwise pass the changed
  // state on to later tests.
  ASSERT_TRUE(st) << st.error();

  // 300 ms covers about three rounds of the script's 0.1 s sleep, enough for a target that does
  // not wait to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(out)) << "the target started while the old process still ran";
  ::kill(old, SIGKILL);
  ::waitpid(old, nullptr, 0);
  // The waitpid above is needed as well as the kill. A dead child that nobody has reaped still
  // answers kill -0, so the script would go on waiting.
  ASSERT_TRUE(wait_for(out));

  // The target ends each argument with a NUL, a byte no argument can contain. Spaces, quotes and
  // the empty last argument therefore stay distinct in the joined text.
  std::string joined;
  for (auto& a : args) joined += a + '\0';
  EXPECT_EQ(read_file(out.string() + ".args"), joined);
  const auto fds = read_file(out.string() + ".fds");
  // The listing shows what each descriptor points to, so the marker is found by its file name
  // whatever number it has in the child.
  EXPECT_EQ(fds.find("leak-marker"), std::string::npos) << fds;
  const auto status = read_file(out.string() + ".status");
  EXPECT_EQ(status_line(status, "SigBlk"), "0000000000000000");
  // The C library keeps its two internal signals to itself; every other one is back to default.
  EXPECT_EQ(std::stoull(status_line(status, "SigIgn"), nullptr, 16) & 0x7fffffffull, 0u)
      << "signals 1 to 31";
  // The script's ${NAME-unset} form prints "unset" only for a variable that does not exist. One
  // passed on with an empty value would give an empty field and fail here.
  EXPECT_EQ(read_file(out.string() + ".env"), "unset,unset") << "neither launch token is passed on";
}

// A program that cannot be executed is an error of the call itself, so the caller learns of it and
// is not left believing that a child runs.
TEST(RelaunchSpawn, AStartFailureAnswersTheSystemsText) {
  auto st = platform::spawn_detached({"/nonexistent/sh", "-c", "true"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory");
}

}  // namespace
}  // namespace tavrin::updates::testing
