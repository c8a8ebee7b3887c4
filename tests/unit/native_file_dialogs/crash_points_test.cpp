// A save killed with SIGKILL at each of the moments that matter, then a fresh start's recovery.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <random>
#include <set>

#include "local_files_fixture.hpp"
#include "support/base64.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// The moments in the order a save passes them. The journal is renamed several times during one
// save, so that point also needs an occurrence to be exact.
enum class Point {
  BeforeStagingCreated,
  StagingCreated,
  BeforeJournalRename,
  HalfwayThroughChunk,
  AfterFlushBeforeRename,
  AfterRenameBeforeRecordRemoved,
};

// These words also become test names, where spaces turn into underscores, so they have to stay
// letters and spaces.
const char* point_name(Point p) {
  switch (p) {
    case Point::BeforeStagingCreated:
      return "before the staging file";
    case Point::StagingCreated:
      return "staging created";
    case Point::BeforeJournalRename:
      return "before journal rename";
    case Point::HalfwayThroughChunk:
      return "halfway through a chunk";
    case Point::AfterFlushBeforeRename:
      return "after the flush";
    case Point::AfterRenameBeforeRecordRemoved:
      return "after the final rename";
  }
  return "?";
}

// Tells the staging file from the journal's files when only a descriptor is at hand, by reading
// the link that /proc keeps for it. readlink adds no terminator, so the string is built from the
// returned length; a failed call gives -1 and answers false.
bool is_staging_fd(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 && is_staging_file_name(fs::path(std::string(buf, static_cast<std::size_t>(n))));
}

// Real operations that, at the chosen occurrence of the chosen point, tell the parent through a
// pipe and then wait to be killed.
class StoppingOps : public FileOps {
 public:
  StoppingOps(Point point, int occurrence, int pipe_fd)
      : point_(point), occurrence_(occurrence), pipe_fd_(pipe_fd) {}

  std::error_code create_new(const fs::path& path, UniqueFd& file) override {
    // The name is checked before anything is counted, so creating some other file does not use up
    // an occurrence.
    if (at(Point::BeforeStagingCreated) && is_staging_file_name(path)) stop_if_due();
    auto ec = FileOps::create_new(path, file);
    if (!ec && at(Point::StagingCreated) && is_staging_file_name(path)) stop_if_due();
    return ec;
  }
  std::error_code write_all(int fd, const void* data, std::size_t size) override {
    // due() comes last because it counts as it answers: only writes to the staging file at the
    // chosen point may raise the count. Stopping at the fourth chunk, which has 1000 bytes, leaves
    // 500 of them written.
    if (at(Point::HalfwayThroughChunk) && is_staging_fd(fd) && due()) {
      (void)FileOps::write_all(fd, data, size / 2);
      stop();
    }
    return FileOps::write_all(fd, data, size);
  }
  std::error_code full_flush(int fd) override {
    auto ec = FileOps::full_flush(fd);
    // Stops after a successful flush, when the content is complete but still under its staging
    // name.
    if (!ec && at(Point::AfterFlushBeforeRename) && is_staging_fd(fd)) stop_if_due();
    return ec;
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Stops before the rename, so the journal still has its previous content, or does not exist
    // yet, and the new version lies in a temporary file.
    if (at(Point::BeforeJournalRename) && to.filename() == kJournalName) stop_if_due();
    auto ec = FileOps::rename(from, to);
    // A staging file as the source marks the final rename. By now the target is replaced while the
    // journal still names the session.
    if (!ec && at(Point::AfterRenameBeforeRecordRemoved) && is_staging_file_name(from)) {
      stop_if_due();
    }
    return ec;
  }

 private:
  bool at(Point p) const { return p == point_; }
  // Journal writes run on the writer's thread, the rest on the caller's.
  bool due() { return ++seen_ == occurrence_; }
  // With an occurrence of 3 the first two passes go through and the third stops.
  void stop_if_due() {
    if (due()) stop();
  }
  // Never returns, so the step that was interrupted cannot go on while the parent prepares the
  // kill.
  [[noreturn]] void stop() {
    const char c = '!';
    (void)::write(pipe_fd_, &c, 1);
    // pause returns after a handled signal, hence the loop. Nothing is closed or cleaned up here;
    // the kill has to find the process in the middle of its work.
    for (;;) ::pause();
  }
  Point point_;
  int occurrence_;
  int pipe_fd_;
  std::atomic<int> seen_ = 0;
};

std::string new_content() {
  // Three full chunks and a short one, so four appends. The fixed seed gives the same bytes on
  // each run.
  std::string s(3 * kMaxSaveChunkBytes + 1000, '\0');
  std::mt19937 gen(11);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// One whole save, the way the commands drive it; exits non-zero where a step fails.
[[noreturn]] void save_once(const fs::path& data, const fs::path& target,
                            const std::string& content, std::shared_ptr<FileOps> ops) {
  // The stopping operations go into the state, so the journal's writes pass through them as well
  // as the session's.
  auto state = std::make_shared<State>(data / kJournalName, StateOptions{nullptr, std::move(ops)});
  const std::string token = next_token(*state, "save");
  auto session = create_tracked_save_session(*state, target, token, now_millis(state->clock()));
  // _exit skips the exit handlers and buffers inherited from the test process. The codes 2 to 5
  // tell which step failed.
  if (!session) ::_exit(2);
  (void)state->save_sessions.with_lock(
      [&](auto& t) { t.insert_or_assign(token, std::move(*session)); });
  for (std::size_t at = 0; at < content.size(); at += kMaxSaveChunkBytes) {
    const auto chunk = support::base64_encode(content.substr(at, kMaxSaveChunkBytes));
    if (append_native_save_chunk(*state, token, chunk).kind != InvokeReply::Kind::Json) ::_exit(3);
  }
  // The session is moved out of the table under the lock, and the slow finalizing then runs
  // without holding it.
  auto taken =
      state->save_sessions.with_lock([&](auto& t) { return std::move(t.extract(token).mapped()); });
  if (!finalize_save_session(state->ops(), state->clock(), std::move(*taken))) ::_exit(4);
  // The record goes only after the target is in place. In the other order a kill between the two
  // steps would leave a staging file that no record names.
  if (!remove_recovery_records(*state, {token})) ::_exit(5);
  ::_exit(0);
}

// The staging paths the journal names. A missing journal gives an empty set, which is what a kill
// before its first rename leaves.
std::set<std::string> journaled_staging(const fs::path& journal) {
  std::set<std::string> paths;
  if (!fs::exists(journal)) return paths;
  auto parsed = read_recovery_journal(read_file(journal));
  EXPECT_TRUE(parsed) << "the journal left by the kill does not parse: " << parsed.error();
  if (parsed) {
    for (const auto& r : parsed->sessions) paths.insert(r.temporaryPath);
  }
  return paths;
}

// What the target holds after recovery. A kill while the journal's writer works can find the
// command thread before or after the final rename: either content is whole.
enum class Target { Old, New, Either };

// `occurrence` counts from 1, and `target` is what recovery has to leave in place.
struct CrashCase {
  Point point;
  int occurrence;
  Target target;
};

// The flag says whether the target already existed with older content.
class CrashPoints : public ::testing::TestWithParam<std::tuple<CrashCase, bool>> {};

// The child saves until it reaches its point and reports through the pipe. The parent kills it,
// checks what is on disk, runs the recovery of a fresh start in its own process and checks again.
TEST_P(CrashPoints, RecoveryLeavesNoJournaledStagingAndNoPartialTarget) {
  const auto [c, had_old] = GetParam();
  tavrin::testing::TempFolder temp;
  const fs::path data = temp.path() / "data";
  const fs::path folder = temp.path() / "saves";
  const fs::path target = folder / "export.pdf";
  fs::create_directories(folder);
  if (had_old) write_file(target, "old content");
  const std::string content = new_content();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Does not return, so the child never reaches the parent's checks below.
    save_once(data, target, content, std::make_shared<StoppingOps>(c.point, c.occurrence, fds[1]));
  }
  ::close(fds[1]);
  // The parent has closed its own writing end, so a child that exits early ends the pipe: poll
  // wakes, read gives 0 and `reached` stays false. The limit of 20 seconds covers a child that
  // hangs.
  pollfd p{fds[0], POLLIN, 0};
  const int ready = ::poll(&p, 1, 20'000);
  char byte = 0;
  const bool reached = ready == 1 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it is gone before its files are looked at.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The raw wait status is printed: a child that left with code 3 shows as 768, which is 3 times
  // 256.
  ASSERT_TRUE(reached) << "the saver never reached the point; exit status " << status;
  ASSERT_TRUE(WIFSIGNALED(status));

  // Read before recovery changes the journal. A staging file has to be named there from the moment
  // it exists, since recovery finds it by that record.
  const std::set<std::string> named = journaled_staging(data / kJournalName);
  for (const auto& e : fs::directory_iterator(folder)) {
    if (is_staging_file_name(e.path())) {
      EXPECT_TRUE(named.count(e.path().string())) << "not in the journal: " << e.path();
    }
  }
  // Confirms that the kill left a temporary file behind, so the later check on the folder really
  // shows recovery removing one.
  if (c.point == Point::BeforeJournalRename) {
    bool temporary_left = false;
    for (const auto& e : fs::directory_iterator(data)) {
      temporary_left |= is_journal_temporary_name(e.path().filename().string());
    }
    EXPECT_TRUE(temporary_left) << "the kill left no temporary journal file";
  }

  ::testing::internal::CaptureStderr();
  auto state = State::initialize_in(data);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  // Cleaning up after a kill is ordinary work and must not print a warning.
  EXPECT_EQ(err, "");

  // Recovery may leave no journal at all; where there is one, it must parse and hold no session.
  if (fs::exists(data / kJournalName)) {
    auto after = read_recovery_journal(read_file(data / kJournalName));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->sessions.empty());
  }
  // Nothing but the journal in its folder, and nothing but the target beside it.
  for (const auto& name : names_in(data)) EXPECT_EQ(name, kJournalName);
  for (const auto& name : names_in(folder)) EXPECT_EQ(name, target.filename().string());

  // A missing file gets a text of its own, so "still absent" and "still the old content" are
  // compared in the same way.
  const std::string now = fs::exists(target) ? read_file(target) : "<none>";
  const std::string old = had_old ? "old content" : "<none>";
  switch (c.target) {
    case Target::Old:
      EXPECT_EQ(now, old);
      break;
    case Target::New:
      // Compared inside EXPECT_TRUE so that a failure does not print several chunks of random
      // bytes.
      EXPECT_TRUE(now == content) << "the target is not the whole new content";
      break;
    case Target::Either:
      EXPECT_TRUE(now == old || now == content) << "a target of " << now.size() << " bytes";
      break;
  }
}

// Journal renames: the first records the new session, the third a chunk's progress or the
// completed save's removal. Chunk writes: the first and the last of four.
INSTANTIATE_TEST_SUITE_P(
    EachPoint, CrashPoints,
    ::testing::Combine(::testing::Values(CrashCase{Point::BeforeStagingCreated, 1, Target::Old},
                                         CrashCase{Point::StagingCreated, 1, Target::Old},
                                         CrashCase{Point::BeforeJournalRename, 1, Target::Old},
                                         CrashCase{Point::BeforeJournalRename, 3, Target::Either},
                                         CrashCase{Point::HalfwayThroughChunk, 1, Target::Old},
                                         CrashCase{Point::HalfwayThroughChunk, 4, Target::Old},
                                         CrashCase{Point::AfterFlushBeforeRename, 1, Target::Old},
                                         CrashCase{Point::AfterRenameBeforeRecordRemoved, 1,
                                                   Target::New}),
                       ::testing::Bool()),
    [](const auto& info) {
      const CrashCase& c = std::get<0>(info.param);
      std::string name = point_name(c.point);
      for (auto& ch : name) {
        if (ch == ' ') ch = '_';
      }
      // The occurrence and the flag keep the names unique, as in before_journal_rename_3_over_old.
      return name + "_" + std::to_string(c.occurrence) +
             (std::get<1>(info.param) ? "_over_old" : "_new_target");
    });

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
