/*
 * Drives the recovery journal's writer and reader against a temporary folder, with a clock that
 * stands still and file operations that a hook can make fail. Tables go through
 * persist_recovery_records_to_path, and the resulting bytes and the folder's remaining names are
 * checked, so a leftover temporary or backup file fails a test. Removal goes through a whole
 * State, where the table in memory and the file have to agree after a failed write. The reader is
 * fed hand-written JSON as well as the writer's own output.
 */
#include <gtest/gtest.h>

#include "local_files_fixture.hpp"
#include "scripted_ops.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

using Table = std::unordered_map<std::string, SaveRecoveryRecord>;

struct JournalFixture : ::testing::Test {
  tavrin::testing::TempFolder temp;
  support::FakeClock clock{1'700'000'000'000};
  ScriptedOps ops;
  // Built from temp, so it has to be declared after it. The writer makes the "data" folder itself
  // on its first write.
  fs::path journal = temp.path() / "data" / kJournalName;
  Status write(const Table& table) {
    return persist_recovery_records_to_path(ops, clock, journal, table);
  }
};

TEST_F(JournalFixture, EmptyTableIsTwentyBytes) {
  ASSERT_TRUE(write({}));
  // The indent and the space after the colon count: 1 + 1 + 2 + 10 + 1 + 1 + 2 + 1 + 1 = 20 bytes,
  // with no newline at the end.
  EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");
  EXPECT_EQ(read_file(journal).size(), 20u);
  EXPECT_EQ(names_in(journal.parent_path()), std::vector<std::string>{kJournalName});
}

TEST_F(JournalFixture, RecordsSortedByTokenBytesWithEscapes) {
  Table table;
  table["save-ff-1"] = {"save-ff-1", "/t/\"q\\\b\t\n\f\r\x01/\xC3\xA9", 1, 2};
  // The largest 64-bit unsigned value has to keep all its digits; a trip through a double would
  // round it.
  table["save-100-0"] = {"save-100-0", "/p", 18446744073709551615u, 0};
  ASSERT_TRUE(write(table));
  EXPECT_EQ(
      read_file(journal),
      "{\n  \"sessions\": [\n    {\n      \"token\": \"save-100-0\",\n      \"temporaryPath\": "
      "\"/p\",\n      \"createdAtMillis\": 18446744073709551615,\n      "
      "\"lastActivityMillis\": 0\n    },\n    {\n      \"token\": \"save-ff-1\",\n      "
      "\"temporaryPath\": \"/t/\\\"q\\\\\\b\\t\\n\\f\\r\\u0001/\xC3\xA9\",\n      "
      "\"createdAtMillis\": 1,\n      \"lastActivityMillis\": 2\n    }\n  ]\n}");
  auto back = read_recovery_journal(read_file(journal));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sessions[1], table["save-ff-1"]);
}

TEST_F(JournalFixture, WriteFailures) {
  Table bad;
  // The byte 0xff cannot occur in UTF-8, so encoding fails.
  bad["t"] = {"t", "/x/\xff", 0, 0};
  EXPECT_EQ(write(bad).error(), "无法编码本地保存恢复日志：path contains invalid UTF-8 characters");
  // Holds whether the folder was never made or was made and left empty.
  EXPECT_FALSE(fs::exists(journal.parent_path()) && !names_in(journal.parent_path()).empty());

  fs::create_directories(journal);
  EXPECT_EQ(write({}).error(), "本地保存恢复日志位置不是文件。");
  EXPECT_EQ(names_in(journal.parent_path()), std::vector<std::string>{kJournalName});
  fs::remove(journal);

  ASSERT_TRUE(write({}));
  // The temporary name comes from the clock's nanoseconds. The fake clock does not move, so the
  // next name is known and can be taken beforehand; the writer must refuse it rather than write
  // over it.
  write_file(
      journal.parent_path() / ("." + std::string(kJournalName) + ".tmp-" + hex(now_nanos(clock))),
      "");
  EXPECT_EQ(write(bad.empty() ? Table{} : Table{}).error(),
            "无法创建本地保存恢复日志临时文件：File exists");
  EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");
}

TEST_F(JournalFixture, ReplacesInOneRenameAndFallsBackThroughABackup) {
  ASSERT_TRUE(write({}));
  const int renames = ops.count("rename");
  Table one;
  one["a"] = {"a", "/a", 1, 1};
  ASSERT_TRUE(write(one));
  EXPECT_EQ(ops.count("rename"), renames + 1);  // straight over the old journal
  EXPECT_GE(ops.count("sync_folder"), 1);

  bool failed_once = false;
  // Refuses the first rename onto the journal and lets later ones through, so the write has to
  // move the old journal aside and try again.
  ops.hook = [&](const std::string& op, const fs::path&, const fs::path& to) {
    if (op == "rename" && to == journal && !failed_once) {
      failed_once = true;
      return err(std::errc::cross_device_link);
    }
    return std::error_code();
  };
  ASSERT_TRUE(write({}));
  // The old journal held record "a", so an empty list proves the new content arrived; the single
  // name below proves the backup was deleted.
  EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");
  EXPECT_EQ(names_in(journal.parent_path()), std::vector<std::string>{kJournalName});

  ops.hook = [&](const std::string& op, const fs::path& from, const fs::path& to) {
    // The new journal cannot be moved in; moving the old one back still works.
    const bool from_temporary = from.filename().string().find(".tmp-") != std::string::npos;
    return op == "rename" && to == journal && from_temporary ? err(std::errc::io_error)
                                                             : std::error_code();
  };
  EXPECT_EQ(write(one).error(), "无法更新本地保存恢复日志：Input/output error");
  EXPECT_EQ(read_file(journal), "{\n  \"sessions\": []\n}");  // the old one moved back
  EXPECT_EQ(names_in(journal.parent_path()), std::vector<std::string>{kJournalName});
}

TEST(JournalRemoval, EmptyListTouchesNothingAndAFailedWritePutsRecordsBack) {
  auto ops = std::make_shared<ScriptedOps>();
  LocalFilesFixture fx(1'700'000'000'000, ops);
  // With no tokens the call returns before any write, so no journal appears. An unknown token,
  // below, still writes the table out.
  EXPECT_TRUE(remove_recovery_records(*fx.state, {}));
  EXPECT_FALSE(fs::exists(fx.journal()));
  EXPECT_TRUE(remove_recovery_records(*fx.state, {"absent"}));
  EXPECT_EQ(read_file(fx.journal()), "{\n  \"sessions\": []\n}");
  (void)fx.state->recovery_records.with_lock([](auto& t) {
    t["k"] = SaveRecoveryRecord{"k", "/k", 1, 1};
  });
  // Fails the write at its flush, after "k" has left the table in memory; the count of 1 at the
  // end shows it was put back.
  ops->hook = [](const std::string& op, auto&, auto&) {
    return op == "flush" ? err(std::errc::io_error) : std::error_code();
  };
  EXPECT_EQ(remove_recovery_records(*fx.state, {"k"}).error(),
            "无法写入本地保存恢复日志：Input/output error");
  EXPECT_EQ(fx.state->recovery_records.with_lock([](auto& t) { return t.count("k"); }).value(), 1u);
}

TEST(JournalReader, RefusesWhatTheWriterNeverWrites) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"sessions":[{"token":"t","temporaryPath":"p","createdAtMillis":1}]})",
       "missing field `lastActivityMillis`"},
      {R"({"sessions":[["t","p",-1,0]]})", "invalid value: integer `-1`, expected u64"},
      {R"({"sessions":null})", "invalid type: null, expected a sequence"},
      {R"({"sessions":[]} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
      {R"({"sessions":[["t","p",1]]})",
       "invalid length 3, expected struct SaveRecoveryRecord with 4 elements"},
      {"[]", "invalid length 0, expected struct SaveRecoveryJournal with 1 element"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_recovery_journal(text);
    ASSERT_FALSE(r) << text;
    // A prefix match, so the message may go on after the expected text.
    EXPECT_EQ(r.error().rfind(error, 0), 0u) << r.error();
  }
  // Unknown fields are skipped at both levels, and empty strings are accepted as token and path.
  auto ok = read_recovery_journal(R"({"x":1,"sessions":[{"y":[],"token":"","temporaryPath":"",)"
                                  R"("createdAtMillis":0,"lastActivityMillis":0}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sessions.size(), 1u);
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
