/*
 * Starts the save state over journals left by an earlier run and checks which staging files are
 * deleted, which records are still owed and what is said on stderr. Most tests write the journal
 * by hand, call State::initialize_in, then compare the folder, the journal text and the recovery
 * table in memory. Disk faults come from ScriptedOps hooks, and a FakeClock makes the names of
 * quarantined journals predictable. The last test goes through two whole headless launches over
 * the same user folders.
 */
#include <gtest/gtest.h>

#include "local_files_fixture.hpp"
#include "scripted_ops.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// The order of the members matters: the three paths are built from `temp`, which must be
// initialized before them.
struct RecoveryFixture : ::testing::Test {
  tavrin::testing::TempFolder temp;
  fs::path data = temp.path() / "data";
  fs::path saves = temp.path() / "saves";
  fs::path journal = data / kJournalName;
  // The data folder is left out on purpose: a test that writes nothing into it also covers
  // start-up making it.
  void SetUp() override { fs::create_directories(saves); }

  // Token and path are pasted in without JSON escaping, so they must hold no quote or backslash. A
  // raw NUL byte in the token goes through as it is, which the quarantine test uses.
  std::string record(const std::string& token, const fs::path& path) {
    return R"({"token":")" + token + R"(","temporaryPath":")" + path.string() +
           R"(","createdAtMillis":1,"lastActivityMillis":2})";
  }
  // A comma goes before each record but the first; two records r1 and r2 give
  // {"sessions":[r1,r2]}.
  void journal_of(const std::vector<std::string>& records) {
    std::string text = R"({"sessions":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    write_file(journal, text + "]}");
  }
  // Counts the records in memory, which can differ from those in the journal file when a write
  // back has failed. The cast is there because the lock is taken through a non-const State.
  std::size_t kept(const State& s) {
    return const_cast<State&>(s)
        .recovery_records.with_lock([](auto& t) { return t.size(); })
        .value();
  }
};

TEST_F(RecoveryFixture, NoJournalStaysNoJournal) {
  auto state = State::initialize_in(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ((*state)->journal_path, journal);
  EXPECT_EQ((*state)->token_counter.load(), 0u);
}

// The input has no whitespace and the result is indented, so a match proves that start-up really
// rewrote the file even with no record in it.
TEST_F(RecoveryFixture, AnEmptyListIsWrittenAgain) {
  write_file(journal, "{\"sessions\":[]}");
  ASSERT_TRUE(State::initialize_in(data));
  EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");
}

// Only a name with the leading dot, the .tmp- part and nothing but lowercase hex digits after it
// is removed. Each kept name breaks one part of that: no digits, an uppercase A, a further suffix,
// no leading dot, or another word in place of tmp.
TEST_F(RecoveryFixture, RemovesTheTemporaryJournalFilesACrashLeftAndNothingElse) {
  const std::vector<std::string> left{".native-save-recovery.json.tmp-0",
                                      ".native-save-recovery.json.tmp-18a2b3c4d5e6f708"};
  const std::vector<std::string> kept{
      ".native-save-recovery.json.tmp-",       ".native-save-recovery.json.tmp-18A2",
      ".native-save-recovery.json.tmp-12.bak", "native-save-recovery.json.tmp-12",
      ".native-save-recovery.json.backup-12",  "native-save-recovery.json.invalid-12"};
  for (const auto& name : left) write_file(data / name, "{");
  for (const auto& name : kept) write_file(data / name, "{");
  ASSERT_TRUE(State::initialize_in(data));
  std::vector<std::string> expected = kept;
  // The vectors are compared element by element, so the expected names must be in sorted order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(data), expected);  // no journal either: there was none
}

// A record is dropped once its file is deleted or found missing, as for a and b. It stays when the
// name does not have the staging form, as for c and d, or when the deletion fails, as for e.
TEST_F(RecoveryFixture, DeletesStagingFilesAndKeepsWhatItMayNotTouch) {
  const fs::path staged = saves / ".r.pdf.tavrin-save-1-0-0.part";
  const fs::path gone = saves / ".g.pdf.tavrin-save-2-0-0.part";
  const fs::path no_dot = saves / "r.pdf.tavrin-save-3-0-0.part";
  const fs::path upper = saves / ".r.pdf.tavrin-save-4-0-0.PART";
  const fs::path stuck = saves / ".s.pdf.tavrin-save-5-0-0.part";
  // `gone` is left out, so its record points at a file that does not exist.
  for (const auto& p : {staged, no_dot, upper}) write_file(p, "partial");
  write_file(stuck / "inside", "x");  // a folder: unlink refuses it
  journal_of({record("a", staged), record("b", gone), record("c", no_dot), record("d", upper),
              record("e", stuck), record("c", no_dot)});
  ::testing::internal::CaptureStderr();
  auto state = State::initialize_in(data);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(no_dot));
  EXPECT_TRUE(fs::exists(upper));
  // The whole of stderr is compared, so this also checks that the missing file and the two refused
  // names are passed over without a message.
  EXPECT_EQ(err, "[Tavrin Desktop] failed to remove recovered staging file " + stuck.string() +
                     ": Is a directory\n");
  // Six records went in: a and b are settled and the second c merges with the first, which leaves
  // c, d and e.
  EXPECT_EQ(kept(**state), 3u);
  const std::string text = read_file(journal);
  for (const char* token : {"\"c\"", "\"d\"", "\"e\""})
    EXPECT_NE(text.find(token), std::string::npos);
  EXPECT_EQ(text.find("\"a\""), std::string::npos);
  // Equal first and last positions mean a single occurrence; the loop above has already ruled out
  // that both are npos.
  EXPECT_EQ(text.find("\"c\""), text.rfind("\"c\""));  // the duplicate is held once
}

// The system would read the path only up to the NUL and delete the file named before it.
TEST_F(RecoveryFixture, APathWithANulByteDeletesNothing) {
  const fs::path victim = saves / "victim";
  write_file(victim, "keep");
  journal_of(
      {R"({"token":"a","temporaryPath":")" + victim.string() +
       R"(\u0000/.r.pdf.tavrin-save-1-0-0.part","createdAtMillis":1,"lastActivityMillis":2})"});
  auto state = State::initialize_in(data);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(read_file(victim), "keep");
  // The record is kept rather than dropped, and the next check shows that it is written back with
  // the NUL escaped again.
  EXPECT_EQ(kept(**state), 1u);
  EXPECT_NE(read_file(journal).find("victim\\u0000/"), std::string::npos);
}

TEST_F(RecoveryFixture, AnUnreadableJournalIsQuarantined) {
  // The quarantine name ends in the clock's time in nanoseconds as hex, so a fixed clock lets the
  // test work out the name.
  support::FakeClock clock(1'700'000'000'000);
  const fs::path staged = saves / ".r.pdf.tavrin-save-1-0-0.part";
  write_file(staged, "partial");
  // The journal is read by its whole length: a NUL byte before, inside or after its one value is
  // a fault, and the staging file it names is kept.
  const std::string listed = R"({"sessions":[)" + record("save-1-0", staged) + "]}";
  // The NUL is added as a char because a string literal passed as a C string would end at it.
  const std::string inside =
      R"({"sessions":[)" + record(std::string("save-1-0") + '\0', staged) + "]}";
  // The third text is valid JSON but has no sessions list, and that is a fault as well.
  const std::vector<std::string> texts = {"",
                                          "not json",
                                          R"({"other":[]})",
                                          listed + '\0' + "junk",
                                          listed + "\n" + '\0',
                                          '\0' + listed,
                                          inside};
  for (const std::string& broken : texts) {
    SCOPED_TRACE(broken);
    write_file(journal, broken);
    ::testing::internal::CaptureStderr();
    auto state = State::initialize_in(data, {&clock, nullptr});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << state.error();
    const fs::path quarantine =
        data / (std::string(kJournalName) + ".invalid-" + hex(now_nanos(clock)));
    EXPECT_EQ(read_file(quarantine), broken);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves open
    // the parse error, which differs from text to text.
    EXPECT_EQ(err.rfind("[Tavrin Desktop] quarantined invalid save recovery journal at " +
                            quarantine.string() + ": ",
                        0),
              0u)
        << err;
    // Start-up writes no new journal in place of the one it moved away.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(staged));
    // The clock is not advanced between rounds, so the next text is moved to this same name.
    fs::remove(quarantine);
  }
}

// Three faults make initialize_in return an error: a journal that cannot be read, a broken one
// that may not be moved aside, and a data folder that cannot be made.
TEST_F(RecoveryFixture, FailuresEndStartUp) {
  // A folder in the journal's place exists but cannot be read as a file.
  fs::create_directories(journal);
  EXPECT_EQ(State::initialize_in(data).error(),
            "无法读取本地保存恢复日志：" + journal.string() + "：Is a directory");
  fs::remove(journal);

  write_file(journal, "{");
  auto ops = std::make_shared<ScriptedOps>();
  // Every rename is refused with permission_denied. That ends start-up, while the read-only and
  // full-disk errors used further down let it go on.
  ops->hook = [](const std::string& op, auto&, auto&) {
    return op == "rename" ? err(std::errc::permission_denied) : std::error_code();
  };
  EXPECT_EQ(State::initialize_in(data, {nullptr, ops}).error(),
            "本地保存恢复日志损坏（EOF while parsing an object at line 1 column "
            "1），且无法保留诊断副本：" +
                journal.string() + "：Permission denied");
  EXPECT_EQ(read_file(journal), "{");

  // A regular file as the parent makes it impossible to create the data folder below it.
  write_file(temp.path() / "blocker", "");
  EXPECT_EQ(State::initialize_in(temp.path() / "blocker" / "data")
                .error()
                .rfind("无法创建桌面端数据目录：", 0),
            0u);
}

// The message names the folder it concerns: the data folder as the user set it up, whatever it
// turned out to be.
TEST_F(RecoveryFixture, ADataFolderThatCannotBeMadeIsNamed) {
  // `prepare` puts something other than a folder at the data path, and `cause` is the system's
  // text for what then goes wrong.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string cause;
  } cases[] = {
      {"dangling_link", [&](const fs::path& at) { fs::create_symlink(temp.path() / "gone", at); },
       "File exists"},
      {"regular_file", [&](const fs::path& at) { write_file(at, "a file"); }, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp.path() / c.name / "data";
    // Only the parent is made, since `prepare` needs the data path itself to be free.
    fs::create_directories(folder.parent_path());
    c.prepare(folder);
    // For the link, the message must show the path as passed in and not the target it points to.
    EXPECT_EQ(State::initialize_in(folder).error(),
              "无法创建桌面端数据目录：" + folder.string() + "：" + c.cause);
  }
}

// A journal that does not parse in a folder that cannot be written for now: nothing can be read
// from it, so nothing is lost by starting. It stays byte for byte until a write can move it aside
// first; a write that cannot move it aside fails rather than replace it.
TEST_F(RecoveryFixture, AnInvalidJournalThatCannotBeMovedAsideIsKeptUntilAWriteCan) {
  // One fault hits both the move aside and a later journal write. The write fails at "create" in a
  // read-only folder, but on a full disk only at "write", once the temporary file exists.
  struct Case {
    std::errc fault;
    const char* write_op;  // how a journal write fails in that folder
    const char* write_error;
  } cases[] = {
      {std::errc::read_only_file_system, "create",
       "无法创建本地保存恢复日志临时文件：Read-only file system"},
      {std::errc::no_space_on_device, "write", "无法写入本地保存恢复日志：No space left on device"},
  };
  support::FakeClock clock(1'700'000'000'000);
  const std::string broken = "not json";
  // In JSON an n can only begin null, so "not json" fails at its second character.
  const std::string fault = "expected ident at line 1 column 2";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    write_file(journal, broken);
    // Tells a quarantine rename from other renames by its target, so that a hook can refuse the
    // one and let the others through.
    const auto aside = [](const fs::path& to) {
      return to.filename().string().find(".invalid-") != std::string::npos;
    };
    // The state goes on using this object after start-up, so each new hook set below changes what
    // its next write meets.
    auto ops = std::make_shared<ScriptedOps>();
    ops->hook = [&](const std::string& op, auto&, const fs::path& to) {
      if ((op == "rename" && aside(to)) || op == c.write_op) return err(c.fault);
      return std::error_code();
    };
    ::testing::internal::CaptureStderr();
    auto state = State::initialize_in(data, {&clock, ops});
    std::string err_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(err_text, "[Tavrin Desktop] failed to quarantine invalid save recovery journal at " +
                            journal.string() + ", kept it as it was: " +
                            std::make_error_code(c.fault).message() + " (" + fault + ")\n");
    EXPECT_EQ(names_in(data), std::vector<std::string>{kJournalName});
    EXPECT_EQ(read_file(journal), broken);
    // Nothing could be read from the journal, so the table starts empty.
    EXPECT_EQ(kept(**state), 0u);

    // Still no room or no write access: the save answers the journal's error.
    EXPECT_EQ(remove_recovery_records(**state, {"absent"}).error(), c.write_error);
    EXPECT_EQ(read_file(journal), broken);

    // A journal that can be written but not moved aside is not replaced.
    ops->hook = [&](const std::string& op, auto&, const fs::path& to) {
      // Creating and writing files works again here; only the move aside fails, which must be
      // enough to stop the write.
      return op == "rename" && aside(to) ? err(std::errc::permission_denied) : std::error_code();
    };
    // No record has the token "absent". The call removes nothing and serves only to make the state
    // write its journal.
    EXPECT_EQ(remove_recovery_records(**state, {"absent"}).error(),
              "本地保存恢复日志损坏（" + fault + "），且无法保留诊断副本：Permission denied");
    EXPECT_EQ(names_in(data), std::vector<std::string>{kJournalName}) << "no temporary left";
    EXPECT_EQ(read_file(journal), broken);

    // Once the folder can be written, the first write moves it aside, then writes the journal.
    ops->hook = nullptr;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(remove_recovery_records(**state, {"absent"}));
    err_text = ::testing::internal::GetCapturedStderr();
    const fs::path quarantine =
        data / (std::string(kJournalName) + ".invalid-" + hex(now_nanos(clock)));
    EXPECT_EQ(read_file(quarantine), broken);
    EXPECT_EQ(err_text, "[Tavrin Desktop] quarantined invalid save recovery journal at " +
                            quarantine.string() + ": " + fault + "\n");
    // The new journal lists nothing, because no record could be recovered from the broken one.
    EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");
    ASSERT_TRUE(remove_recovery_records(**state, {"absent"}));
    EXPECT_EQ(names_in(data), (std::vector<std::string>{kJournalName, quarantine.filename()}))
        << "moved aside once";
    // Clears the quarantined copy and the new journal, so the next case finds only the file it
    // writes itself.
    fs::remove_all(data);
  }
}

// A full or read-only data disk: start-up goes on with the journal as it was, and the table holds
// only what is still owed, which the run's first write that succeeds records.
TEST_F(RecoveryFixture, AJournalThatCannotBeWrittenBackIsKeptAndStartUpGoesOn) {
  // `op` is the step of the journal write that fails, and `text` is the cause expected in the
  // warning.
  struct Case {
    const char* op;
    std::errc fault;
    const char* text;
  } cases[] = {
      {"write", std::errc::no_space_on_device, "无法写入本地保存恢复日志：No space left on device"},
      {"create", std::errc::read_only_file_system,
       "无法创建本地保存恢复日志临时文件：Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    const fs::path staged = saves / ".r.pdf.tavrin-save-1-0-0.part";
    const fs::path stuck = saves / ".s.pdf.tavrin-save-2-0-0.part";
    write_file(staged, "partial");
    write_file(stuck / "inside", "x");  // a folder: unlink refuses it
    journal_of({record("a", staged), record("b", stuck)});
    const std::string before = read_file(journal);
    auto ops = std::make_shared<ScriptedOps>();
    // Only the journal write is hit: "remove" is let through, so the staging file can still be
    // deleted.
    ops->hook = [&](const std::string& op, auto&, auto&) {
      return op == c.op ? err(c.fault) : std::error_code();
    };
    ::testing::internal::CaptureStderr();
    auto state = State::initialize_in(data, {nullptr, ops});
    const std::string err_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(read_file(journal), before);
    EXPECT_EQ(names_in(data), std::vector<std::string>{kJournalName}) << "no temporary left";
    // Searched for rather than compared as a whole, since stderr also reports the folder that
    // could not be removed.
    EXPECT_NE(err_text.find("[Tavrin Desktop] failed to rewrite the save recovery journal at " +
                            journal.string() + ", kept it as it was: " + c.text + "\n"),
              std::string::npos)
        << err_text;
    // The file still lists a and b, but the table has dropped a because its staging file is gone.
    EXPECT_EQ(kept(**state), 1u);

    ops->hook = nullptr;
    ASSERT_TRUE(remove_recovery_records(**state, {"absent"}));
    const std::string text = read_file(journal);
    EXPECT_EQ(text.find("\"a\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\""), std::string::npos) << text;
    // The stuck entry is a folder with a file in it, so it takes a recursive removal.
    fs::remove_all(stuck);
  }
}

TEST_F(RecoveryFixture, InitializeUsesTheAppDataFolder) {
  auto app = tavrin::testing::bare_app(temp.path());
  auto state = State::initialize(*app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->journal_path, *app->paths().data / kJournalName);
}

// A second launch hands over to the running instance before any recovery, so it can never delete
// the staging file of a save that the running instance has open.
TEST_F(RecoveryFixture, ASecondLaunchLeavesTheRunningInstancesSavesAlone) {
  auto paths = tavrin::testing::user_paths_in(temp.path());
  // Both launches get the same handlers, so a second launch that ran its own setup, and with it
  // recovery, would raise this to 2.
  int setups = 0;
  auto handlers = [&] {
    platform::Handlers h;
    h.setup = [&setups](platform::App& app) -> platform::Status {
      ++setups;
      auto state = State::initialize(app);
      if (!state) return unexpected(state.error());
      app.manage<State>(*state);
      app.manage<platform::Dialogs>(std::make_shared<HeadlessDialogs>());
      return {};
    };
    h.second_instance = [](platform::App&, platform::SecondLaunch) {};
    return h;
  };
  platform::AppConfig config{"cn.tavrin.desktop", "Tavrin", {}, {}};
  auto first = platform::headless::launch(config, handlers(), tavrin::testing::test_process(),
                                          {paths, nullptr});
  ASSERT_TRUE(first.app);
  ASSERT_FALSE(first.exit_code);
  auto state = first.app->state<State>();
  // The cast holds because setup registered a HeadlessDialogs under the Dialogs type.
  auto dialogs = std::static_pointer_cast<HeadlessDialogs>(first.app->state<platform::Dialogs>());
  // The answer is set before the save begins, because begin_native_save needs a target chosen in
  // the dialog.
  dialogs->choose_save_target(saves / "r.pdf");
  const auto begun = first.app->runtime().block_on(begin_native_save(*first.app, *state, "r.pdf"));
  ASSERT_EQ(begun.kind, InvokeReply::Kind::Json);
  // The one file is the open save's staging file, which a second recovery would find listed in the
  // journal.
  ASSERT_EQ(names_in(saves).size(), 1u);

  auto second = platform::headless::launch(config, handlers(), tavrin::testing::test_process(),
                                           {paths, nullptr});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(names_in(saves).size(), 1u);
  // The reply is a JSON string, so the first and last characters are its quotes; "abc" with quotes
  // is 5 long, and substr(1, 3) gives abc.
  const std::string token = begun.data.substr(1, begun.data.size() - 2);
  // The first instance's token must still take data and complete after the second launch, which
  // needs the staging file to be intact.
  EXPECT_TRUE(same_reply(append_native_save_chunk(*state, token, "b2s="), kNull));
  EXPECT_TRUE(same_reply(
      first.app->runtime().block_on(complete_native_save(*first.app, *state, token)), kNull));
  EXPECT_EQ(read_file(saves / "r.pdf"), "ok");
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
