/*
 * Runs the two selection commands against scripted panels and compares their JSON replies whole,
 * with tokens masked. The first version answers a plain list and forgets earlier authorisations;
 * the second takes a byte limit, wraps the list with an issue field and keeps earlier tokens. They
 * also fail differently: the first authorises file by file, the second only once all files have
 * passed. The tests look into the shared table of authorised files to see what a failed command
 * left there.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "local_files_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// Replaces every read token by "T" so replies can be compared whole.
std::string masked(const std::string& reply) {
  // A token is "read-", a time and a counter, both in lower-case hex; everything else in a reply
  // is predictable.
  return std::regex_replace(reply, std::regex("read-[0-9a-f]+-[0-9a-f]+"), "T");
}

// Tokens come back in reply order, repeats included.
std::vector<std::string> tokens_of(const std::string& reply) {
  std::vector<std::string> out;
  const std::regex re("read-[0-9a-f]+-[0-9a-f]+");
  for (std::sregex_iterator it(reply.begin(), reply.end(), re), end; it != end; ++it) {
    out.push_back(it->str());
  }
  return out;
}

struct SelectionFixture : ::testing::Test {
  LocalFilesFixture fx;
  fs::path pdf(const std::string& name, std::size_t size) {
    const auto p = fx.files / name;
    write_file(p, std::string(size, 'x'));
    // The fixed time, 1'600'000'000 s plus 5'000'000 ns, is the 1600000000005 in the expected
    // replies.
    const timespec t[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5'000'000}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    return p;
  }
  std::string v1(const std::string& kind = "files", std::uint64_t max = 10) {
    return fx.reply_json(select_local_pdfs(*fx.app, *fx.state, kind, max));
  }
  std::string v2(std::uint64_t max_bytes, const std::string& kind = "files",
                 std::uint64_t max = 10) {
    return fx.reply_json(select_local_pdfs_v2(*fx.app, *fx.state, kind, max, max_bytes));
  }
};

TEST_F(SelectionFixture, RepliesCarryTheRecordsInPanelOrder) {
  // The second file is exactly as large as the limit of 1000, which is still allowed. The names
  // are out of order to show that a file pick is not sorted.
  fx.dialogs->choose_files({pdf("b.pdf", 3), pdf("a.pdf", 1000)});
  EXPECT_EQ(
      masked(v2(1000)),
      R"({"files":[{"token":"T","name":"b.pdf","size":3,"lastModified":1600000000005},)"
      R"({"token":"T","name":"a.pdf","size":1000,"lastModified":1600000000005}],"issue":null})");
  fx.dialogs->choose_files({pdf("b.pdf", 3)});
  EXPECT_EQ(masked(v1()),
            R"([{"token":"T","name":"b.pdf","size":3,"lastModified":1600000000005}])");
}

TEST_F(SelectionFixture, OversizeFileGivesTheIssueAndAuthorisesNothing) {
  // The missing file comes after the oversize one and is not reported, so checking ends at the
  // first file over the limit. "a.pdf" fits, yet it gets no authorisation either.
  fx.dialogs->choose_files({pdf("a.pdf", 1), pdf("big.pdf", 1001), fx.files / "missing.pdf"});
  EXPECT_EQ(v2(1000), R"({"files":[],"issue":{"code":"FILE_SIZE_EXCEEDED","fileName":"big.pdf",)"
                      R"("actualBytes":1001,"limitBytes":1000}})");
  EXPECT_TRUE(fx.state->authorized_files.with_lock([](auto& t) { return t.empty(); }).value());
  // A limit of 0 is a real limit, not "unlimited": the empty file passes with 0 bytes and the next
  // one fails with 1.
  fx.dialogs->choose_files({pdf("empty.pdf", 0), pdf("one.pdf", 1)});
  EXPECT_NE(v2(0).find(R"("fileName":"one.pdf")"), std::string::npos);
}

TEST_F(SelectionFixture, CancelledPanelForgetsEarlierTokensInV1Only) {
  fx.dialogs->choose_files({pdf("a.pdf", 1)});
  const auto kept = tokens_of(v2(10));
  ASSERT_EQ(kept.size(), 1u);

  fx.dialogs->cancel_next(HeadlessDialogs::Kind::Files);
  EXPECT_EQ(v2(10), R"({"files":[],"issue":null})");
  // Taking the token both proves that it was alive and uses it up, so the second half needs a new
  // one.
  EXPECT_TRUE(take_authorized_file(*fx.state, kept[0], now_millis(fx.clock)));

  fx.dialogs->choose_files({pdf("a.pdf", 1)});
  const auto lost = tokens_of(v2(10));
  fx.dialogs->cancel_next(HeadlessDialogs::Kind::Files);
  // Same panel answer as before, but this version drops the earlier token even though nothing was
  // chosen.
  EXPECT_EQ(v1(), "[]");
  EXPECT_FALSE(take_authorized_file(*fx.state, lost[0], now_millis(fx.clock)));
}

TEST_F(SelectionFixture, AFailedInspectionStopsBothVersionsDifferently) {
  const std::string gone = "<无法访问所选 PDF：No such file or directory>";
  // The first version stops at the missing file, so "c.pdf" is not reached.
  fx.dialogs->choose_files({pdf("a.pdf", 1), fx.files / "gone.pdf", pdf("c.pdf", 1)});
  EXPECT_EQ(v1(), gone);
  // The first file stays authorised although its token never reached the page.
  EXPECT_EQ(fx.state->authorized_files.with_lock([](auto& t) { return t.size(); }).value(), 1u);

  fx.dialogs->choose_files({pdf("a.pdf", 1), fx.files / "gone.pdf"});
  EXPECT_EQ(v2(10), gone);
  // Still the one entry that the first version left; the second added none for "a.pdf", although
  // it passed inspection.
  EXPECT_EQ(fx.state->authorized_files.with_lock([](auto& t) { return t.size(); }).value(), 1u);
}

TEST_F(SelectionFixture, UnreadableFileBeforeOversizeOneGivesTheError) {
  fs::create_directories(fx.files / "dir.pdf");
  // The first problem in panel order decides the reply: the folder gives its error before the size
  // of "big.pdf" is looked at.
  fx.dialogs->choose_files({fx.files / "dir.pdf", pdf("big.pdf", 50)});
  EXPECT_EQ(v2(10), "<所选位置不是文件。>");
}

TEST_F(SelectionFixture, V2AuthorisationsCountFromTheCommandStart) {
  // The fake clock stands still during the command, so the expiry can be compared exactly.
  const std::uint64_t start = now_millis(fx.clock);
  fx.dialogs->choose_files({pdf("a.pdf", 1)});
  const auto token = tokens_of(v2(10)).at(0);
  EXPECT_EQ(
      fx.state->authorized_files.with_lock([&](auto& t) { return t.at(token).expires_at_millis; })
          .value(),
      start + 300'000);
}

TEST_F(SelectionFixture, FolderKindWithZeroLimitAnswersNoFiles) {
  write_file(fx.files / "f" / "a.pdf", "x");
  fx.dialogs->choose_folder(fx.files / "f");
  EXPECT_EQ(v2(10, "folder", 0), R"({"files":[],"issue":null})");
  fx.dialogs->choose_folder(fx.files / "f");
  // This file keeps the time at which it was written, so the expected value has to be read from
  // disk.
  EXPECT_EQ(masked(v1("folder", 5)),
            R"([{"token":"T","name":"a.pdf","size":1,"lastModified":)" +
                std::to_string(inspect_local_pdf(fx.files / "f" / "a.pdf")->last_modified_millis) +
                "}]");
}

TEST_F(SelectionFixture, ConcurrentSelectionsGetDistinctTokens) {
  // One answer is scripted for each of the eight runs before any thread starts.
  for (int i = 0; i < 8; ++i) fx.dialogs->choose_files({pdf("a.pdf", 1), pdf("b.pdf", 1)});
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [this] { return v2(10); }));
  std::set<std::string> all;
  for (auto& r : runs) {
    for (auto& t : tokens_of(r.get())) all.insert(t);
  }
  // Eight runs with two files each give 16 tokens; the set would merge repeats and come out
  // smaller.
  EXPECT_EQ(all.size(), 16u);
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
