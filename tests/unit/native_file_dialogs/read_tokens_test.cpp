/*
 * Checks how tokens are made and how long a read authorisation lives, from its entry in the table
 * to its one use, release or expiry. Most tests pass the time in as a number, so the limits can be
 * hit to the millisecond without waiting. Tokens for reads and saves draw on one counter in the
 * State, while their tables are separate, so a fault in one leaves the other working.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "local_files_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// No such file exists on disk; authorising works from the record alone.
InspectedLocalFile inspected(const std::string& name) {
  return {fs::path("/f") / name, name, 10, 20, 1, 2};
}

TEST(Tokens, CarryTheClockInHexAndOneCounterForBothKinds) {
  LocalFilesFixture fx(0);
  fx.clock.set_unix_millis(0);
  EXPECT_EQ(next_token(*fx.state, "read"), "read-0-0");
  // One million is f4240 in hex. The counter is already at 1, although the first call was for a
  // read and this one is for a save.
  fx.clock.set_unix_millis(1);  // 1,000,000 ns
  EXPECT_EQ(next_token(*fx.state, "save"), "save-f4240-1");
  // The counter has given out 0 and 1; these calls use 2 to 9, so the next is 10, written as a.
  for (int i = 0; i < 8; ++i) (void)next_token(*fx.state, "read");
  EXPECT_EQ(next_token(*fx.state, "read"), "read-f4240-a");
  EXPECT_EQ(next_token(*fx.state, "save"), "save-f4240-b");
  // A time before 1970 is written as 0, and the counter still keeps the token unique.
  fx.clock.set_unix_millis(-5);  // before 1970
  EXPECT_EQ(next_token(*fx.state, "read"), "read-0-c");
}

TEST(Tokens, ConcurrentCallersNeverShareOne) {
  LocalFilesFixture fx;
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    // The outer vector has its full size before the threads start, so each reference stays valid
    // and no two threads write to the same list. The fake clock gives all tokens the same time
    // part, which leaves the counter to tell them apart.
    threads.emplace_back([&fx, &list] {
      for (int i = 0; i < 500; ++i) list.push_back(next_token(*fx.state, "read"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(ReadAuthorizations, LiveFor299999MsAndAreGoneAt300000) {
  struct Case {
    std::uint64_t after;
    bool taken;
  };
  // With t at 5,000,000 the entry expires at 5,300,000: it can be taken at 5,299,999 but no longer
  // at 5,300,000.
  for (const Case c : {Case{0, true}, Case{299'999, true}, Case{300'000, false}}) {
    LocalFilesFixture fx;
    const std::uint64_t t = 5'000'000;
    auto files = authorize_inspected_files(*fx.state, {inspected("a.pdf")}, t);
    ASSERT_TRUE(files);
    auto taken = take_authorized_file(*fx.state, files->front().token, t + c.after);
    EXPECT_EQ(bool(taken), c.taken) << c.after;
    if (taken) {
      EXPECT_EQ(taken->path, fs::path("/f/a.pdf"));
      EXPECT_EQ(taken->expires_at_millis, t + 300'000);
    } else {
      EXPECT_EQ(taken.error(), "本地文件授权已失效，请重新选择。");
    }
  }
}

TEST(ReadAuthorizations, ATokenIsTakenOnceAndExpirySaturates) {
  LocalFilesFixture fx;
  // Adding 300,000 here would wrap around to 299,994 and make the token dead at once; the sum
  // stops at UINT64_MAX instead.
  auto files = authorize_inspected_files(*fx.state, {inspected("a.pdf")}, UINT64_MAX - 5);
  ASSERT_TRUE(files);
  const auto token = files->front().token;
  auto first = take_authorized_file(*fx.state, token, UINT64_MAX - 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->expires_at_millis, UINT64_MAX);
  // Time 0 is long before the expiry, so only the earlier use can explain the refusal.
  EXPECT_FALSE(take_authorized_file(*fx.state, token, 0));
}

TEST(ReadAuthorizations, ReleasePrunesAndIgnoresUnknownTokens) {
  LocalFilesFixture fx;
  // The entries expire at 301,000. Under the fixture's default clock, releasing would prune both
  // as expired and "b" could not be taken below.
  fx.clock.set_unix_millis(1000);
  auto files = authorize_inspected_files(*fx.state, {inspected("a.pdf"), inspected("b.pdf")}, 1000);
  ASSERT_TRUE(files);
  const auto a = (*files)[0].token;
  const auto b = (*files)[1].token;
  EXPECT_EQ(fx.reply_json(release_selected_local_files(*fx.state, {})), "null");
  // A repeated, an unknown and an empty token are all passed over without an error.
  EXPECT_EQ(fx.reply_json(release_selected_local_files(*fx.state, {a, a, "read-x-1", ""})), "null");
  EXPECT_FALSE(take_authorized_file(*fx.state, a, 1000));
  EXPECT_TRUE(take_authorized_file(*fx.state, b, 1000));
}

TEST(ReadAuthorizations, APoisonedTableAnswersItsMessageAndSavesKeepWorking) {
  LocalFilesFixture fx;
  poison(fx.state->authorized_files);
  const std::string msg = "<本地文件授权状态不可用。>";
  EXPECT_EQ(fx.reply_json(release_selected_local_files(*fx.state, {"x"})), msg);
  EXPECT_EQ(fx.reply_json(read_selected_local_file(*fx.app, *fx.state, "x")), msg);
  EXPECT_EQ(fx.reply_json(select_local_pdfs(*fx.app, *fx.state, "files", 3)), msg);
  EXPECT_EQ(fx.reply_json(select_local_pdfs_v2(*fx.app, *fx.state, "files", 3, 9)), msg);
  // The selection commands touch the table before they open a panel, so the user is not asked for
  // files that could not be authorised.
  EXPECT_TRUE(fx.dialogs->requests().empty());
  const auto counter = fx.state->token_counter.load();
  EXPECT_FALSE(authorize_inspected_files(*fx.state, {inspected("a.pdf")}, 0));
  // The token is made before the table is locked, so the failed call still uses up one number;
  // gaps in the counter are normal.
  EXPECT_EQ(fx.state->token_counter.load(), counter + 1);
  EXPECT_EQ(fx.reply_json(cancel_native_save(*fx.state, "save-1-1")), "null");
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
