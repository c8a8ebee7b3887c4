/*
 * Runs saves to their end, by completion, cancel or idle pruning, and checks what is left: the
 * reply, the target's content and mode, the names in its folder, and the recovery record in the
 * table and the journal. Each test begins a save, appends a chunk, lets the journal writes settle
 * and then installs a hook that refuses chosen file operations. Hooks go in after the setup
 * because they see the journal's operations as well as those on the staging file. The rule behind
 * the cases is that the target holds either the old bytes or the new ones, and that a staging file
 * still on disk keeps its record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "local_files_fixture.hpp"
#include "scripted_ops.hpp"
#include "support/base64.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// What one completion leaves in the target's folder.
struct Outcome {
  // "null" for success, or the error's text in angle brackets.
  std::string reply;
  std::string target;  // content, or "<none>" / "<folder>"
  std::vector<std::string> folder;
  std::size_t records;
};

struct Case {
  const char* name;
  bool old_target;
  bool target_is_folder;
  // Fails chosen operations; `t` is the target, `s` the staging file.
  std::function<std::error_code(const std::string&, const fs::path&, const fs::path&,
                                const fs::path& t)>
      fail;
  Outcome expected;
};

// An empty error code tells the scripted operations to carry out the real one.
std::error_code none(const std::string&, const fs::path&, const fs::path&, const fs::path&) {
  return {};
}

// The marker is looked for anywhere in the name; neither r.pdf nor the backup of it counts as
// staging.
bool is_staging(const fs::path& p) {
  return p.filename().string().find(".part") != std::string::npos;
}

TEST(Completion, OutcomeMatrix) {
  const std::vector<Case> cases{
      {"direct_rename", false, false, none, {"null", "new", {"r.pdf"}, 0}},
      {"direct_rename_replaces", true, false, none, {"null", "new", {"r.pdf"}, 0}},
      {"through_backup",
       true,
       false,
       [](auto& op, auto& a, auto& b, auto& t) {
         // Refuses the move only while the target exists. Once the old file has been moved aside
         // the same rename succeeds, so this case ends like a plain replacement.
         return op == "rename" && is_staging(a) && b == t && fs::exists(t)
                    ? err(std::errc::cross_device_link)
                    : std::error_code();
       },
       {"null", "new", {"r.pdf"}, 0}},
      {"rename_failed_no_target",
       false,
       false,
       [](auto& op, auto& a, auto&, auto&) {
         // Refuses the staging file at each attempt. There is no old file to move aside, so the
         // save fails and the staging file is deleted, leaving the folder empty.
         return op == "rename" && is_staging(a) ? err(std::errc::cross_device_link)
                                                : std::error_code();
       },
       {"<无法完成文件保存：Invalid cross-device link>", "<none>", {}, 0}},
      {"move_aside_failed",
       true,
       false,
       [](auto& op, auto& a, auto&, auto& t) {
         // Both the direct move and moving the old file aside are refused. The reply is that of
         // the second step, and the old file has never left its place.
         return op == "rename" && (is_staging(a) || a == t) ? err(std::errc::permission_denied)
                                                            : std::error_code();
       },
       {"<无法准备替换已有文件：Permission denied>", "old", {"r.pdf"}, 0}},
      {"replace_through_backup_failed",
       true,
       false,
       [](auto& op, auto& a, auto&, auto&) {
         // Here the old file can be moved aside, but the staging file still cannot move in. The
         // rename back has the backup as its source, passes the hook and restores "old".
         return op == "rename" && is_staging(a) ? err(std::errc::cross_device_link)
                                                : std::error_code();
       },
       {"<无法完成文件保存：Invalid cross-device link>", "old", {"r.pdf"}, 0}},
      {"folder_at_target",
       false,
       true,
       none,
       {"<无法完成文件保存：Is a directory>", "<folder>", {"r.pdf"}, 0}},
  };
  for (const auto& c : cases) {
    auto ops = std::make_shared<ScriptedOps>();
    LocalFilesFixture fx(1'700'000'000'000, ops);
    const fs::path target = fx.files / "r.pdf";
    if (c.old_target) write_file(target, "old");
    // The child shows later that the folder was left alone and not moved aside or emptied to make
    // room for the file.
    if (c.target_is_folder) fs::create_directories(target / "inside");
    fx.dialogs->choose_save_target(target);
    const auto begun = fx.run(begin_native_save(*fx.app, *fx.state, "r.pdf"));
    // The reply is a JSON string; dropping the first and last character takes off its quotes.
    const std::string token = begun.data.substr(1, begun.data.size() - 2);
    ASSERT_TRUE(same_reply(
        append_native_save_chunk(*fx.state, token, support::base64_encode("new")), kNull))
        << c.name;
    // The chunk's journal write may still be running after its reply. Without this wait it could
    // meet the hook meant for the completion.
    fx.settle();
    // Adds the target as a fourth argument, since the table's functions are written before the
    // path is known.
    ops->hook = [&](const std::string& op, const fs::path& a, const fs::path& b) {
      return c.fail(op, a, b, target);
    };
    Outcome got;
    got.reply = fx.reply_json(complete_native_save(*fx.app, *fx.state, token));
    ops->hook = nullptr;
    got.target = fs::is_directory(target) ? "<folder>"
                 : fs::exists(target)     ? read_file(target)
                                          : "<none>";
    got.folder = names_in(fx.files);
    got.records = fx.state->recovery_records.with_lock([](auto& t) { return t.size(); }).value();
    EXPECT_EQ(got.reply, c.expected.reply) << c.name;
    EXPECT_EQ(got.target, c.expected.target) << c.name;
    EXPECT_EQ(got.folder, c.expected.folder) << c.name;
    EXPECT_EQ(got.records, c.expected.records) << c.name;
    if (c.target_is_folder) {
      EXPECT_TRUE(fs::exists(target / "inside")) << c.name;
    }
    // The session is used up by the first completion, failed or not; there is no second try with
    // the same token.
    EXPECT_EQ(fx.reply_json(complete_native_save(*fx.app, *fx.state, token)),
              "<本地保存会话已失效。>");
  }
}

// Keeps the permission bits with the set-id and sticky bits, and gives 0 when the file cannot be
// read, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Completion, AReplacedFileKeepsItsPermissionBits) {
  // The umask belongs to the whole process. With 022 a new file made as 0666 comes out as 0644,
  // whatever the caller's own mask is.
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    std::optional<unsigned> old_mode;  // none: a new file
    bool through_backup;
    unsigned expected;
  };
  const Case cases[] = {
      {"private", 0600, false, 0600},          {"group_readable", 0640, false, 0640},
      {"executable", 0750, false, 0750},       {"private_through_backup", 0600, true, 0600},
      {"new_file", std::nullopt, false, 0644},
  };
  for (const auto& c : cases) {
    auto ops = std::make_shared<ScriptedOps>();
    LocalFilesFixture fx(1'700'000'000'000, ops);
    const fs::path target = fx.files / "r.pdf";
    // The mode is set by chmod because the mode given at creation would pass through the umask.
    if (c.old_mode) {
      write_file(target, "old");
      ::chmod(target.c_str(), *c.old_mode);
    }
    const std::string token = fx.begin_save(target);
    ASSERT_TRUE(same_reply(append_native_save_chunk(*fx.state, token, "bmV3"), kNull)) << c.name;
    if (c.through_backup) {
      // The direct move fails while the old file is there, so its mode has to survive the route
      // through the backup too.
      ops->hook = [&](const std::string& op, const fs::path& a, const fs::path& b) {
        return op == "rename" && is_staging(a) && b == target && fs::exists(target)
                   ? err(std::errc::cross_device_link)
                   : std::error_code();
      };
    }
    EXPECT_EQ(fx.reply_json(complete_native_save(*fx.app, *fx.state, token)), "null") << c.name;
    EXPECT_EQ(read_file(target), "new") << c.name;
    // The target is now the former staging file, a different file from the old one, so these bits
    // are right only if they were copied before the move.
    EXPECT_EQ(mode_of(target), c.expected) << c.name;
  }
  ::umask(mask);
}

// A save of "new" over "old", with its chunk accepted and journalled. The members depend on their
// order: fx takes ops, and target takes its folder from fx.
struct CompletionFixture : ::testing::Test {
  std::shared_ptr<ScriptedOps> ops = std::make_shared<ScriptedOps>();
  LocalFilesFixture fx{1'700'000'000'000, ops};
  fs::path target = fx.files / "r.pdf";
  std::string token;
  void SetUp() override {
    write_file(target, "old");
    token = fx.begin_save(target);
    ASSERT_TRUE(same_reply(append_native_save_chunk(*fx.state, token, "bmV3"), kNull));
    fx.settle();  // the hooks below are for the completion alone
  }
};

TEST_F(CompletionFixture, AFailedFlushDeletesTheStagingFileAndTheRecord) {
  // Refuses every flush, the journal's included; the reply still has to be the one for the staging
  // file.
  ops->hook = [](const std::string& op, auto&, auto&) {
    return op == "flush" ? err(std::errc::io_error) : std::error_code();
  };
  const auto reply = fx.reply_json(complete_native_save(*fx.app, *fx.state, token));
  ops->hook = nullptr;
  EXPECT_EQ(reply, "<刷新保存文件失败：Input/output error>");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(fx.files), std::vector<std::string>{"r.pdf"});
}

TEST_F(CompletionFixture, PermissionsThatCannotBeCarriedOverLeaveTheOldFile) {
  // The mode is carried over before the rename, so a refused chmod stops the save while the old
  // file is still in place.
  ops->hook = [](const std::string& op, auto&, auto&) {
    return op == "chmod" ? err(std::errc::operation_not_permitted) : std::error_code();
  };
  const auto reply = fx.reply_json(complete_native_save(*fx.app, *fx.state, token));
  ops->hook = nullptr;
  EXPECT_EQ(reply, "<无法完成文件保存：Operation not permitted>");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(fx.files), std::vector<std::string>{"r.pdf"});
}

TEST_F(CompletionFixture, AFailedJobKeepsTheStagingFileAndTheRecord) {
  // Throws instead of returning an error, which ends the job midway. The return type is spelled
  // out because a bare {} gives the compiler nothing to deduce it from.
  ops->hook = [](const std::string& op, auto&, auto&) -> std::error_code {
    if (op == "flush") throw std::runtime_error("job ended");
    return {};
  };
  EXPECT_EQ(fx.reply_json(complete_native_save(*fx.app, *fx.state, token)),
            "<完成本地保存任务失败：job ended>");
  ops->hook = nullptr;
  // r.pdf and the staging file. A returned error cleans up, but after an exception the file stays,
  // and so must the record that lets a later start find it.
  EXPECT_EQ(names_in(fx.files).size(), 2u);
  EXPECT_EQ(fx.state->recovery_records.with_lock([](auto& t) { return t.size(); }).value(), 1u);
}

TEST_F(CompletionFixture, ARecordThatCannotBeClearedOnlyGivesAStandardErrorLine) {
  // Makes the record table unusable, so clearing the record fails after the file has already been
  // moved into place.
  poison(fx.state->recovery_records);
  ::testing::internal::CaptureStderr();
  const auto reply = fx.reply_json(complete_native_save(*fx.app, *fx.state, token));
  const std::string err_text = ::testing::internal::GetCapturedStderr();
  // The user's file is complete by then, so the failure must not turn the reply into an error.
  EXPECT_EQ(reply, "null");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(err_text,
            "[Tavrin Desktop] failed to clear completed save recovery record: "
            "本地保存恢复状态不可用。\n");
}

TEST_F(CompletionFixture, ChunksAfterACompletionFindNoSession) {
  EXPECT_EQ(fx.reply_json(complete_native_save(*fx.app, *fx.state, token)), "null");
  EXPECT_EQ(fx.reply_json(append_native_save_chunk(*fx.state, token, "")),
            "<本地保存会话已失效。>");
  // A cancel is accepted for a session that has already ended, so a caller may send one without
  // knowing how the save went.
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, token)), "null");
}

TEST_F(CompletionFixture, CancelDeletesTheStagingFileAndTheRecord) {
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, token)), "null");
  EXPECT_EQ(names_in(fx.files), std::vector<std::string>{"r.pdf"});
  EXPECT_EQ(read_file(target), "old");
  // Read without settling first: the cancel has written the journal before it answers.
  EXPECT_EQ(read_file(fx.journal()), "{\n  \"sessions\": []\n}");
}

// However a save ends, a staging file that may not be deleted (its folder turned read-only) keeps
// the record that names it, in the table and the journal, until a start can delete it.
TEST(SaveEnds, AStagingFileThatCannotBeDeletedKeepsItsRecordUntilAStartDeletesIt) {
  struct Case {
    const char* name;
    // Ends the save in its own way and gives the reply of the last call.
    std::function<InvokeReply(LocalFilesFixture&, const std::string& token)> end;
    std::string reply;
  };
  const Case cases[] = {
      {"completion",
       [](LocalFilesFixture& fx, const std::string& token) {
         return fx.run(complete_native_save(*fx.app, *fx.state, token));
       },
       "<无法完成文件保存：Read-only file system>"},
      {"cancel",
       [](LocalFilesFixture& fx, const std::string& token) {
         return cancel_native_save(*fx.state, token);
       },
       "null"},
      {"a cancel after the completion",
       [](LocalFilesFixture& fx, const std::string& token) {
         (void)fx.run(complete_native_save(*fx.app, *fx.state, token));
         // The completion has already taken the session away. This cancel finds none, and must not
         // drop the record of the file that is still there.
         return cancel_native_save(*fx.state, token);
       },
       "null"},
      {"idle_prune",
       [](LocalFilesFixture& fx, const std::string&) {
         // At the limit exactly, a call for any token prunes idle sessions first. The reply is
         // about the unknown token; the prune is what ends the save under test.
         fx.clock.advance(std::chrono::milliseconds(kSaveIdleLimitMs));
         return append_native_save_chunk(*fx.state, "save-other", "");
       },
       "<本地保存会话已失效。>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ops = std::make_shared<ScriptedOps>();
    LocalFilesFixture fx(1'700'000'000'000, ops);
    const std::string token = fx.begin_save(fx.files / "r.pdf");
    ASSERT_FALSE(token.empty());
    const fs::path staging = fx.staging_of(token);
    ASSERT_TRUE(same_reply(append_native_save_chunk(*fx.state, token, "bmV3"), kNull));
    fx.settle();
    // Blocks moving and deleting the staging file, nothing else, so the journal can still be
    // written in the meantime.
    ops->hook = [&](const std::string& op, const fs::path& a, const fs::path&) {
      return (op == "rename" || op == "remove") && a == staging
                 ? err(std::errc::read_only_file_system)
                 : std::error_code();
    };
    EXPECT_EQ(fx.reply_json(c.end(fx, token)), c.reply);
    fx.settle();
    ops->hook = nullptr;
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_EQ(fx.state->recovery_records.with_lock([](auto& t) { return t.size(); }).value(), 1u);
    // The table alone would be lost with the process; the journal has to name the file for the
    // next start.
    EXPECT_NE(read_file(fx.journal()).find(staging.filename().string()), std::string::npos);

    // A second State over the same data folder plays the next start. It reads the journal, deletes
    // the staging file named there and writes the list back empty.
    auto next = State::initialize_in(fx.data);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names_in(fx.files), std::vector<std::string>{});
    EXPECT_EQ(read_file(fx.journal()), "{\n  \"sessions\": []\n}");
  }
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
