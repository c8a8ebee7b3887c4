/*
 * Forks a child that saves one PDF target in an endless loop, kills it after a random delay, then
 * starts a new State on the same data folder in the parent and checks what recovery left. The disk
 * is all that the two processes share after the fork, so whatever the parent finds there is what a
 * real crash would leave. The child must be reaped before recovery begins, and the target is put
 * back to its old content after each round so that the next round can tell old from new.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "local_files_fixture.hpp"
#include "support/base64.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// The content every save writes: a few MB that no prefix of could pass for.
std::string full_content() {
  // The fixed seed makes every run compare the same 2,097,275 bytes.
  std::string s(2 * 1024 * 1024 + 123, '\0');
  std::mt19937 gen(7);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Runs saves onto `target` forever, the way the commands drive them; never returns.
[[noreturn]] void save_forever(const fs::path& data, const fs::path& target,
                               const std::string& content) {
  // Built after the fork, because fork copies only the calling thread; a State made in the parent
  // could not bring its other threads along.
  auto state = std::make_shared<State>(data / kJournalName);
  std::vector<std::string> chunks;
  // Encoding happens once, outside the loop, so that more of the kills land inside the save steps.
  // substr cuts the last chunk to what is left.
  for (std::size_t at = 0; at < content.size(); at += kMaxSaveChunkBytes) {
    chunks.push_back(support::base64_encode(content.substr(at, kMaxSaveChunkBytes)));
  }
  for (;;) {
    // Each failing step leaves with its own code from 2 to 5, which the parent prints. _exit skips
    // the exit handlers and stream flushes copied from the test process.
    const std::string token = next_token(*state, "save");
    auto session = create_tracked_save_session(*state, target, token, now_millis(state->clock()));
    if (!session) ::_exit(2);
    (void)state->save_sessions.with_lock(
        [&](auto& t) { t.insert_or_assign(token, std::move(*session)); });
    for (const auto& chunk : chunks) {
      if (append_native_save_chunk(*state, token, chunk).kind != InvokeReply::Kind::Json)
        ::_exit(3);
    }
    // The session leaves the table under the lock, but the slow finalizing runs without it. The
    // token was inserted above, so the extracted node is not empty.
    auto taken = state->save_sessions.with_lock(
        [&](auto& t) { return std::move(t.extract(token).mapped()); });
    if (!finalize_save_session(state->ops(), state->clock(), std::move(*taken))) ::_exit(4);
    // The record goes only after finalizing; a kill between the two still leaves a record for the
    // next start to work from.
    if (!remove_recovery_records(*state, {token})) ::_exit(5);
  }
}

TEST(CrashSoak, KilledAtRandomMomentsNothingPartialSurvivesRecovery) {
  tavrin::testing::TempFolder temp;
  const fs::path data = temp.path() / "data";
  const fs::path folder = temp.path() / "saves";
  const fs::path target = folder / "export.pdf";
  write_file(target, "old content");
  const std::string content = full_content();
  std::mt19937 gen(42);
  // A delay near 0 can kill the child before it has written a journal, which is why the journal
  // check below is conditional.
  std::uniform_int_distribution<int> delay_us(0, 150'000);
  int completed_targets = 0;
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(data, target, content);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(gen)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a child ended by a signal counts; one that left through _exit reports its code here,
    // such as 4 for a failed finalize.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own: " << WEXITSTATUS(status);

    // A fresh start recovers.
    ::testing::internal::CaptureStderr();
    auto state = State::initialize_in(data);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << "round " << round << ": " << state.error();
    EXPECT_EQ(err.find("quarantined"), std::string::npos) << err;
    if (fs::exists(data / kJournalName)) {
      ASSERT_TRUE(read_recovery_journal(read_file(data / kJournalName))) << round;
    }
    // No staging file and no temporary journal file survives.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"export.pdf"}) << "round " << round;
    for (const auto& name : names_in(data)) EXPECT_EQ(name, kJournalName) << "round " << round;
    ASSERT_TRUE(fs::exists(target)) << round;
    const std::string now = read_file(target);
    ASSERT_TRUE(now == "old content" || now == content)
        << "round " << round << ": a target of " << now.size() << " bytes";
    // Counted for the printout only, since timing decides how many rounds get this far.
    completed_targets += now == content;
    write_file(target, "old content");
  }
  std::printf("rounds that ended with the new content: %d of 200\n", completed_targets);
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
