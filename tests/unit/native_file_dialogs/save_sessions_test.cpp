/*
 * Covers a save from the suggested name to the finished file: cleaning names, opening a session,
 * appending base64 chunks, and pruning idle sessions. A begin creates the staging file and its
 * journal record before it answers with a token. A chunk then answers without waiting for its
 * journal write, whose failure reaches the session's next call; after such a failure each chunk
 * waits for its own write until one succeeds. The tests tell these paths apart by counting
 * flushes, stopping the writer in a hook and moving the fake clock by known amounts. Calls to
 * settle mark the points where the writer has to be idle.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "support/base64.hpp"

#include "local_files_fixture.hpp"
#include "scripted_ops.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

TEST(SuggestedName, CleaningTable) {
  const std::string c200(200, 'c');
  // 184 characters, with the dot as number 180. Dots at the ends are stripped before the cut to
  // 180 and not again after it, so the result keeps that dot.
  std::string dot180(179, 'd');
  dot180 += ".tail";
  std::string han180;
  for (int i = 0; i < 180; ++i) han180 += "\xE6\x96\x87";  // 文
  // White space and dots go from both ends, in any mixture, and characters unfit for a file name
  // become low lines. A name with nothing left falls back to Tavrin-export.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  report.pdf  ", "report.pdf"},
      {"a/b:c?.pdf", "a_b_c_.pdf"},
      {"", "Tavrin-export"},
      {"   ", "Tavrin-export"},
      {"...", "Tavrin-export"},
      {". notes .", "notes"},
      {"a\tb", "a_b"},
      {"a\nb", "a_b"},
      {"a\xC2\x85"
       "b",
       "a_b"},  // U+0085 inside becomes a low line
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},                       // U+00A0 inside stays
      {"\xC2\x85x\xC2\xA0", "x"},  // both are white space at the ends
      {"\"*<>|\\\x7f", "_______"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},  // U+3000
      {c200, std::string(180, 'c')},
      {dot180, std::string(179, 'd') + "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_suggested_name(in), out) << in;
  // 180 characters of three bytes do not fit a file name: cut at a character to 255 bytes.
  const auto han = sanitize_suggested_name(han180);
  // 180 characters would take 540 bytes; 255 / 3 is exactly 85 characters, so the limit is reached
  // without splitting one.
  EXPECT_EQ(han.size(), 255u);
  EXPECT_TRUE(support::is_valid_utf8(han));
}

TEST(HiddenNames, FitAFileNameAndKeepTheirMarkers) {
  std::string long_name;
  // With its extension the name has 244 bytes. The leading dot and the 39 bytes of marker, token,
  // number and ending would make 284, so the name's own part has to shrink and the markers must
  // not.
  for (int i = 0; i < 80; ++i) long_name += "\xE6\x96\x87";  // 240 bytes
  long_name += ".pdf";
  const auto staging = staging_path(fs::path("/d") / long_name, "save-17f0a0b0c0d0e0f0-12", 3);
  const std::string name = staging.filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(support::is_valid_utf8(name));
  EXPECT_TRUE(is_staging_file_name(staging));
  EXPECT_EQ(staging_path("/d/report.pdf", "save-a-b", 0),
            fs::path("/d/.report.pdf.tavrin-save-a-b-0.part"));
  // A name that is not valid UTF-8 is replaced as a whole, its extension included.
  EXPECT_EQ(staging_path("/d/\xff.pdf", "save-a-b", 9),
            fs::path("/d/.Tavrin-export.tavrin-save-a-b-9.part"));
}

// One State over scripted operations, with short forms for the calls that give the reply as text.
// ops comes first because fx is built from it.
struct SaveFixture : ::testing::Test {
  std::shared_ptr<ScriptedOps> ops = std::make_shared<ScriptedOps>();
  LocalFilesFixture fx{1'700'000'000'000, ops};

  std::string chunk(const std::string& token, const std::string& b64) {
    return fx.reply_json(append_native_save_chunk(*fx.state, token, b64));
  }
  std::string complete(const std::string& token) {
    return fx.reply_json(complete_native_save(*fx.app, *fx.state, token));
  }
  std::size_t records() {
    return fx.state->recovery_records.with_lock([](auto& t) { return t.size(); }).value();
  }
  std::size_t sessions() {
    return fx.state->save_sessions.with_lock([](auto& t) { return t.size(); }).value();
  }
  // Gives the token a begin will draw at the current clock time, with counter as the number of
  // tokens drawn before it. It holds as long as the clock is not moved in between.
  std::string predicted_token(std::uint64_t counter) {
    return "save-" + hex(now_nanos(fx.clock)) + "-" + hex(counter);
  }
};

TEST_F(SaveFixture, BeginCreatesTheStagingFileAndItsRecordBeforeAnswering) {
  const fs::path target = fx.files / "report.pdf";
  const std::string expected = predicted_token(0);
  fx.dialogs->choose_save_target(target);
  // The suggested name reaches the panel cleaned, as a_b.pdf. The staging file is named after the
  // target that was chosen, report.pdf.
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "  a/b.pdf ")),
            "\"" + expected + "\"");
  EXPECT_EQ(fx.dialogs->requests().back().proposed_name, "a_b.pdf");
  const fs::path staging = fx.files / (".report.pdf.tavrin-" + expected + "-0.part");
  // No settle comes before these checks: file and journal are on disk by the time the token is
  // known, so a crash right after the answer leaves a record of the file.
  EXPECT_TRUE(fs::exists(staging));
  EXPECT_EQ(read_file(fx.journal()),
            "{\n  \"sessions\": [\n    {\n      \"token\": \"" + expected +
                "\",\n      \"temporaryPath\": \"" + staging.string() +
                "\",\n      \"createdAtMillis\": 1700000000000,\n      \"lastActivityMillis\": "
                "1700000000000\n    }\n  ]\n}");
}

TEST_F(SaveFixture, CancelledPanelDrawsNoTokenAndWritesNothing) {
  fx.dialogs->cancel_next(HeadlessDialogs::Kind::Save);
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "x")), "null");
  // The token is drawn after the panel returns, so a cancelled panel does not use up a number.
  EXPECT_EQ(fx.state->token_counter.load(), 0u);
  EXPECT_FALSE(fs::exists(fx.journal()));
  EXPECT_TRUE(names_in(fx.files).empty());
  fx.dialogs->script(HeadlessDialogs::Kind::Save, HeadlessDialogs::Fail{"gone"});
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "x")),
            "<打开保存对话框失败：gone>");
}

TEST_F(SaveFixture, StagingNamesMoveOnWhenTakenAndGiveUpAfterTen) {
  const fs::path target = fx.files / "r.pdf";
  const std::string token = predicted_token(0);
  // Takes the first name, number 0, so the save has to move on to number 1 and leave this file
  // alone.
  write_file(fx.files / (".r.pdf.tavrin-" + token + "-0.part"), "");
  ASSERT_EQ(fx.begin_save(target), token);
  EXPECT_TRUE(fs::exists(fx.files / (".r.pdf.tavrin-" + token + "-1.part")));

  // One token has been drawn, so the next carries counter 1. The loop takes all ten of its names,
  // 0 to 9.
  const std::string next = predicted_token(1);
  for (int n = 0; n < 10; ++n)
    write_file(fx.files / (".r.pdf.tavrin-" + next + "-" + std::to_string(n) + ".part"), "");
  fx.dialogs->choose_save_target(target);
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r.pdf")),
            "<无法创建唯一的临时保存文件。>");
  // The first save's record; the refused one has left none.
  EXPECT_EQ(records(), 1u);
}

TEST_F(SaveFixture, CreationFailuresLeaveNothingBehind) {
  // A missing folder is reported, not created.
  fx.dialogs->choose_save_target(fx.files / "missing" / "r.pdf");
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r")),
            "<无法创建临时保存文件：No such file or directory>");
  // The root has no file name and so no folder to save into.
  fx.dialogs->choose_save_target("/");
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r")), "<无法确定保存目录。>");
  // The file system accepts this folder name, but the journal cannot hold it as text. The staging
  // file can be made and its record cannot be encoded, so the file has to be deleted again.
  const fs::path odd = fx.files / "\xff";
  fs::create_directories(odd);
  fx.dialogs->choose_save_target(odd / "r.pdf");
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r")),
            "<无法编码本地保存恢复日志：path contains invalid UTF-8 characters>");
  EXPECT_TRUE(names_in(odd).empty());
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(SaveFixture, AStagingFileThatCannotBeMadeIsTheAnswerBeforeAJournalThatCannotBeWritten) {
  write_file(fx.data, "");  // the journal's folder is a file
  const struct {
    const char* name;
    fs::path target;
    std::string answer;
  } cases[] = {
      {"both fail", fx.files / "missing" / "r.pdf",
       "<无法创建临时保存文件：No such file or directory>"},
      {"the journal alone fails", fx.files / "r.pdf",
       "<无法创建本地保存恢复日志目录：Not a directory>"},
  };
  // With both steps failing, the staging file's error is the answer. With the journal alone
  // failing, the staging file already exists and must be gone afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.dialogs->choose_save_target(c.target);
    EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r")), c.answer);
    EXPECT_EQ(names_in(fx.files), std::vector<std::string>{});
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(sessions(), 0u);
  }
}

TEST_F(SaveFixture, APoisonedSessionTableUndoesTheNewSession) {
  poison(fx.state->save_sessions);
  fx.dialogs->choose_save_target(fx.files / "r.pdf");
  // The prune runs first and already finds the table unusable.
  EXPECT_EQ(fx.reply_json(begin_native_save(*fx.app, *fx.state, "r")), "<本地保存状态不可用。>");
  EXPECT_TRUE(names_in(fx.files).empty());
}

TEST_F(SaveFixture, ChunksAreStrictBase64AndAtMost512KiB) {
  const auto token = fx.begin_save(fx.files / "r.pdf");
  // The decoder takes the standard alphabet with exact padding and nothing else. AB== is refused
  // because B leaves bits set that belong to no byte; the last cases have a newline, a space, the
  // URL alphabet and padding in the middle.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "null"},
      {"AA==", "null"},
      {"AAE=", "null"},
      {"AA", "<保存数据块格式无效。>"},
      {"AA=", "<保存数据块格式无效。>"},
      {"AB==", "<保存数据块格式无效。>"},
      {"AAAA\n", "<保存数据块格式无效。>"},
      {"AA AA===", "<保存数据块格式无效。>"},
      {"-_==", "<保存数据块格式无效。>"},
      {"A=AA", "<保存数据块格式无效。>"},
  };
  for (const auto& [b64, reply] : cases) EXPECT_EQ(chunk(token, b64), reply) << b64;
  // 512 * 1024 bytes. The limit is on the decoded bytes, not on the text, which is 699,052
  // characters long here.
  const std::string max(524'288, 'm');
  EXPECT_EQ(chunk(token, support::base64_encode(max)), "null");
  EXPECT_EQ(chunk(token, support::base64_encode(max + "m")), "<保存数据块超出大小限制。>");
  EXPECT_EQ(chunk("save-0-99", "AA=="), "<本地保存会话已失效。>");
  // The data is decoded before the session is looked up, so bad data for an unknown token is
  // reported as bad data.
  EXPECT_EQ(chunk("save-0-99", "AA="), "<保存数据块格式无效。>");
  EXPECT_EQ(complete(token), "null");
  // One byte from AA==, two from AAE=, then the large chunk; the refused chunks have added
  // nothing. The lengths are given because a zero byte would end a plain literal.
  EXPECT_EQ(read_file(fx.files / "r.pdf"), std::string(1, '\0') + std::string("\0\x01", 2) + max);
}

TEST_F(SaveFixture, ChunksHandTheirActivityTimeToTheWriterWithoutWaiting) {
  const auto token = fx.begin_save(fx.files / "r.pdf");
  // The writer's first flush stalls until released: the chunk answers meanwhile, and the next
  // one waits for that write before it goes on.
  std::mutex mutex;
  std::condition_variable cv;
  bool stalled = false;
  bool released = false;
  // Runs on the writer's thread. The wait gives up the mutex, so the test can set released, and
  // stalled stays true, so later flushes pass straight through.
  ops->hook = [&](const std::string& op, const fs::path&, const fs::path&) {
    if (op != "flush") return std::error_code();
    std::unique_lock lock(mutex);
    if (!stalled) {
      stalled = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return std::error_code();
  };
  const int flushes = ops->count("flush");
  fx.clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(chunk(token, support::base64_encode("c")), "null");
  {
    // Waits until the writer is really inside its flush, so the next check runs while the journal
    // write is unfinished.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return stalled; });
  }
  // The bytes are in the staging file before the journal has the new activity time.
  EXPECT_EQ(read_file(fx.staging_of(token)), "c");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  // Nineteen more chunks. They come after the release because the second would otherwise wait on
  // the stalled write for good.
  for (int i = 2; i <= 20; ++i) {
    fx.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(chunk(token, support::base64_encode("c")), "null");
  }
  fx.settle();
  EXPECT_EQ(ops->count("flush"), flushes + 20);  // one write per accepted chunk
  // 5 ms before the first chunk and 19 times 1 ms after it: the journal ends with the last chunk's
  // time, 24 ms after the start.
  EXPECT_NE(read_file(fx.journal()).find("\"lastActivityMillis\": 1700000000024"),
            std::string::npos);
  ops->hook = nullptr;
  EXPECT_EQ(complete(token), "null");
  EXPECT_EQ(read_file(fx.files / "r.pdf"), std::string(20, 'c'));
}

TEST_F(SaveFixture, AFailedJournalWriteIsAnsweredByTheSessionsNextCallAtTheLatest) {
  const std::string full = "<无法创建本地保存恢复日志临时文件：No space left on device>";
  const std::string empty_journal = "{\n  \"sessions\": []\n}";
  // The three calls that can follow a chunk. Whichever comes first has to report the journal
  // failure the chunk did not wait for.
  const struct {
    const char* next_call;
    std::string answer;
  } cases[] = {{"chunk", full}, {"complete", full}, {"cancel", full}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next_call);
    const fs::path target = fx.files / "r.pdf";
    const auto token = fx.begin_save(target);
    ASSERT_FALSE(token.empty());
    fx.settle();
    // The clock has not moved since the begin, so this is the record's first activity time.
    const std::uint64_t created = now_millis(fx.clock);
    // The next journal write, the first chunk's, finds no room; later ones find some again.
    std::atomic<int> refused{0};
    const fs::path data = fx.data;
    ops->hook = [&refused, data](const std::string& op, const fs::path& a, const fs::path&) {
      if (op == "create" && a.parent_path() == data && refused.fetch_add(1) == 0)
        return err(std::errc::no_space_on_device);
      return std::error_code();
    };
    fx.clock.advance(std::chrono::milliseconds(10));
    // Accepted, since its journal write is still to come; that write is the one refused.
    EXPECT_EQ(chunk(token, support::base64_encode("first")), "null");
    fx.clock.advance(std::chrono::milliseconds(10));
    // This call waits for the earlier write and gets its error as the reply, even though a write
    // of its own would now succeed.
    const std::string next = c.next_call == std::string("chunk") ? chunk(token, "c2Vjb25k")
                             : c.next_call == std::string("complete")
                                 ? complete(token)
                                 : fx.reply_json(cancel_native_save(*fx.state, token));
    EXPECT_EQ(next, c.answer);
    fx.settle();
    if (c.next_call == std::string("chunk")) {
      // The record has its previous activity time back, and nothing of the refused chunk is in
      // the file; the save goes on.
      EXPECT_EQ(fx.state->recovery_records
                    .with_lock([&](auto& t) { return t.at(token).lastActivityMillis; })
                    .value(),
                created);
      EXPECT_EQ(read_file(fx.staging_of(token)), "first");
      EXPECT_EQ(chunk(token, support::base64_encode("second")), "null");
      EXPECT_EQ(complete(token), "null");
      EXPECT_EQ(read_file(target), "firstsecond");
    } else {
      // The save has ended without its file, as a failed chunk would have ended it.
      EXPECT_FALSE(fs::exists(target));
    }
    // The chunk case went on to complete and left r.pdf; the other two have deleted the staging
    // file and made no target.
    EXPECT_EQ(names_in(fx.files),
              (c.next_call == std::string("chunk") ? std::vector<std::string>{"r.pdf"}
                                                   : std::vector<std::string>{}));
    EXPECT_EQ(read_file(fx.journal()), empty_journal);
    // The hook refers to this round's counter, so it is taken out before the counter goes.
    // Removing the target lets the next round start from an empty folder.
    ops->hook = nullptr;
    fs::remove(target);
  }
}

TEST_F(SaveFixture, ChunksSentBackToBackOntoAFullJournalAreRefusedFromTheSecondOn) {
  const auto token = fx.begin_save(fx.files / "r.pdf");
  fx.settle();
  const std::uint64_t created = now_millis(fx.clock);
  const fs::path data = fx.data;
  // Refuses each new file in the data folder, so no journal write succeeds while the hook is in.
  ops->hook = [data](const std::string& op, const fs::path& a, const fs::path&) {
    return op == "create" && a.parent_path() == data ? err(std::errc::no_space_on_device)
                                                     : std::error_code();
  };
  std::vector<std::string> answers;
  // No settle between the calls: the result does not depend on the writer's speed, because a chunk
  // first waits for the write before it.
  for (int i = 0; i < 8; ++i) {
    fx.clock.advance(std::chrono::milliseconds(1));
    answers.push_back(chunk(token, support::base64_encode("c")));
  }
  const std::string full = "<无法创建本地保存恢复日志临时文件：No space left on device>";
  EXPECT_EQ(answers, (std::vector<std::string>{"null", full, full, full, full, full, full, full}));
  // The first chunk was accepted and its byte stays. The seven refused ones are cut off again, and
  // the activity time is back at the last one the journal holds.
  EXPECT_EQ(read_file(fx.staging_of(token)), "c");
  EXPECT_EQ(
      fx.state->recovery_records.with_lock([&](auto& t) { return t.at(token).lastActivityMillis; })
          .value(),
      created);
  ops->hook = nullptr;
  // The failure has been reported already and the journal can be written again, so this cancel
  // answers normally.
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, token)), "null");
}

TEST_F(SaveFixture, IdleSessionsArePrunedAtThirtyMinutesWithOneJournalWrite) {
  const auto a = fx.begin_save(fx.files / "a.pdf");
  const auto b = fx.begin_save(fx.files / "b.pdf");
  // One millisecond short of the limit of 30 * 60 * 1000 = 1,800,000 ms. The chunk for a renews a
  // alone; b keeps its starting time.
  fx.clock.advance(std::chrono::milliseconds(1'799'999));
  EXPECT_EQ(chunk(a, "AA=="), "null");  // b stays: 1,799,999 ms
  EXPECT_EQ(sessions(), 2u);
  fx.settle();
  // b has now been idle for exactly the limit, which is enough to prune it, while a has been idle
  // for 1 ms.
  fx.clock.advance(std::chrono::milliseconds(1));
  const int flushes = ops->count("flush");
  // The prune comes before the lookup, so b's own late chunk cannot revive it.
  EXPECT_EQ(chunk(b, "AA=="), "<本地保存会话已失效。>");
  EXPECT_EQ(ops->count("flush"), flushes + 1);  // the prune's one write
  EXPECT_EQ(sessions(), 1u);
  EXPECT_EQ(records(), 1u);
  fx.clock.advance(std::chrono::milliseconds(1'800'000));
  // a was last active 1,800,001 ms ago. The cancel names an unknown token, yet prunes a and then
  // writes the journal for itself.
  const int before = ops->count("flush");
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, "never")), "null");
  EXPECT_EQ(ops->count("flush"), before + 2);  // the prune of a, then the cancel's own write
  EXPECT_EQ(names_in(fx.files), std::vector<std::string>{});
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, "never")), "null");
  fx.clock.set_unix_millis(1'000);  // a clock before the sessions' times never prunes
  const auto c = fx.begin_save(fx.files / "c.pdf");
  // The session's time is now 1,000 ms in the future. A plain unsigned 0 - 1,000 would wrap to a
  // huge idle time and end the session.
  fx.clock.set_unix_millis(0);
  EXPECT_EQ(chunk(c, ""), "null");
}

TEST_F(SaveFixture, AFailingJournalFailsTheNextChunkAndTakesItBack) {
  const auto token = fx.begin_save(fx.files / "r.pdf");
  ASSERT_EQ(chunk(token, support::base64_encode("first")), "null");
  fx.settle();
  const std::string journal_before = read_file(fx.journal());
  const fs::path journal = fx.journal();
  // Refuses renames from the journal as well as onto it, so neither the direct replacement nor the
  // move aside works and the old journal stays where it is.
  ops->hook = [journal](const std::string& op, const fs::path& a, const fs::path& b) {
    return op == "rename" && (a == journal || b == journal) ? err(std::errc::io_error)
                                                            : std::error_code();
  };
  fx.clock.advance(std::chrono::milliseconds(10));
  // Its write was not waited for: the record on disk names the staging file all the same.
  EXPECT_EQ(chunk(token, support::base64_encode("second")), "null");
  fx.settle();
  // From now on each chunk waits for its own write, and one that fails is taken back.
  EXPECT_EQ(chunk(token, support::base64_encode("third")),
            "<无法准备更新本地保存恢复日志：Input/output error>");
  EXPECT_EQ(read_file(fx.journal()), journal_before);
  // The failed writes have removed their own temporary files.
  EXPECT_EQ(names_in(fx.data), std::vector<std::string>{kJournalName});
  ops->hook = nullptr;
  const int flushes = ops->count("flush");
  EXPECT_EQ(chunk(token, support::base64_encode("again")), "null");
  EXPECT_EQ(ops->count("flush"), flushes + 1);  // written before it answered
  // The clock moved once, by 10 ms, so this is the time of the chunk just accepted.
  EXPECT_NE(read_file(fx.journal()).find("\"lastActivityMillis\": 1700000000010"),
            std::string::npos);
  EXPECT_EQ(complete(token), "null");
  // "third" is missing because its reply was an error; "second" stays because it had been
  // accepted.
  EXPECT_EQ(read_file(fx.files / "r.pdf"), "firstsecondagain");
}

TEST_F(SaveFixture, ARealWriteFailureLeavesNoPartOfTheChunk) {
  const auto token = fx.begin_save(fx.files / "r.pdf");
  ASSERT_EQ(chunk(token, support::base64_encode(std::string(500, 'a'))), "null");
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Room for 100 of the 1,000 new bytes after the first 500, so the write can get part of the way
  // before it fails. Only the soft limit is lowered, which allows raising it again.
  small.rlim_cur = 600;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string reply = chunk(token, support::base64_encode(std::string(1000, 'b')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(reply, "<写入保存文件失败：File too large>");
  const fs::path staging = fx.files / (".r.pdf.tavrin-" + token + "-0.part");
  // Back to the size before the chunk: whatever part of it had been written is cut off.
  EXPECT_EQ(fs::file_size(staging), 500u);
  // The session outlives the failure, and the next chunk continues at byte 500.
  EXPECT_EQ(chunk(token, support::base64_encode("c")), "null");
  EXPECT_EQ(complete(token), "null");
  EXPECT_EQ(read_file(fx.files / "r.pdf"), std::string(500, 'a') + "c");
}

TEST_F(SaveFixture, ALongTargetNameStillSaves) {
  // 83 * 3 + 4 = 253 bytes fit a file name, but not with the staging markers added. The staging
  // name is shortened and the finished file still gets its full name.
  std::string name;
  for (int i = 0; i < 83; ++i) name += "\xE6\x96\x87";
  name += ".pdf";  // 253 bytes
  const auto token = fx.begin_save(fx.files / name);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(chunk(token, support::base64_encode("long")), "null");
  EXPECT_EQ(complete(token), "null");
  EXPECT_EQ(read_file(fx.files / name), "long");
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
