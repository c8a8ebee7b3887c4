// The page command install_desktop_update against a scripted facility: every end of the flow
// with its phases, outcome and answer, and the progress throttle.
#include "updates/install_now.hpp"

#include "update_flow_fixture.hpp"
#include "updates/download_progress.hpp"

namespace tavrin::updates::testing {
namespace {

using P = DesktopUpdatePhase;
using O = desktop_diagnostics::DesktopUpdaterOutcome;

// A row scripts the facility through arrange and then states all that the flow leaves behind: the
// pushed phases, the stored error code, the recorded outcome and the answer to the page.
struct Row {
  const char* name;
  std::function<void(UpdateFlowTest&)> arrange;
  std::vector<std::string> phases;  // pushed, with repeated "downloading" collapsed
  std::optional<std::string> final_error_code;
  O outcome;
  std::optional<std::string> outcome_version;
  std::string answer;  // the result's JSON, or "error: " and the rejection's text
};

// std::unique drops only neighbouring repeats, so downloading, downloading, installing becomes
// downloading, installing, while a phase that came back later would still show twice.
std::vector<std::string> collapsed(std::vector<std::string> phases) {
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  return phases;
}

class InstallNowTest : public UpdateFlowTest {
 protected:
  // Blocks until the command has ended and folds both kinds of result into one string, so a table
  // row needs a single expected answer.
  std::string run() {
    auto result = app->runtime().block_on(install_desktop_update(*app));
    return result ? to_json(*result) : "error: " + result.error();
  }
};

TEST_F(InstallNowTest, EveryEndOfTheFlow) {
  const Row rows[] = {
      {"updater build error",
       [](UpdateFlowTest& t) { t.script->build_error = "no update endpoint is configured"; },
       {"checking", "error"},
       "install_failed",
       O::InstallFailed,
       std::nullopt,
       "error: no update endpoint is configured"},
      {"check error",
       [](UpdateFlowTest& t) {
         t.script->check = support::unexpected(std::string("manifest 500"));
       },
       {"checking", "error"},
       "install_failed",
       O::InstallFailed,
       std::nullopt,
       "error: manifest 500"},
      {"no release",
       [](UpdateFlowTest&) {},
       {"checking", "idle"},
       std::nullopt,
       O::UpToDate,
       std::nullopt,
       R"({"success":false,"version":null,"message":"当前已是最新版本。"})"},
      {"connection drops after 300,000 of 1,000,000 bytes",
       [](UpdateFlowTest& t) {
         // The two chunks add up to the 300,000 bytes of the row's name; body_complete = false
         // then makes the download fail before it is finished, which is filed as download_failed.
         t.script->check = std::optional(release("0.2.0"));
         t.script->chunks = {{100'000, 1'000'000}, {200'000, 1'000'000}};
         t.script->body_complete = false;
       },
       {"checking", "downloading", "error"},
       "download_failed",
       O::InstallFailed,
       "0.2.0",
       "error: connection dropped"},
      {"failure status before any byte",
       [](UpdateFlowTest& t) {
         t.script->check = std::optional(release("0.2.0"));
         t.script->body_complete = false;
         t.script->download_error = "the archive request answered 404";
       },
       {"checking", "downloading", "error"},
       "download_failed",
       O::InstallFailed,
       "0.2.0",
       "error: the archive request answered 404"},
      {"bad signature",
       [](UpdateFlowTest& t) {
         // The whole body arrives, so the phase has already moved to installing when the signature
         // is refused. That is why the code is install_failed here, and not download_failed as in
         // the two rows before.
         t.script->check = std::optional(release("0.2.0"));
         t.script->chunks = {{10, std::nullopt}};
         t.script->download_error = "the archive's signature does not verify";
       },
       {"checking", "downloading", "installing", "error"},
       "install_failed",
       O::InstallFailed,
       "0.2.0",
       "error: the archive's signature does not verify"},
      {"install error",
       [](UpdateFlowTest& t) {
         t.script->check = std::optional(release("0.2.0"));
         t.script->chunks = {{10, 10}};
         t.script->install_error = "the install folder is not writable by this user";
       },
       {"checking", "downloading", "installing", "error"},
       "install_failed",
       O::InstallFailed,
       "0.2.0",
       "error: the install folder is not writable by this user"},
      {"installed",
       [](UpdateFlowTest& t) {
         t.script->check = std::optional(release("0.2.0"));
         t.script->chunks = {{10, 10}};
       },
       {"checking", "downloading", "installing", "pendingRestart"},
       std::nullopt,
       O::InstalledPendingRestart,
       "0.2.0",
       R"({"success":true,"version":"0.2.0","message":"更新已安装，正在自动重启。"})"},
      {"relaunch target missing",
       [](UpdateFlowTest& t) {
         t.script->check = std::optional(release("0.2.0"));
         t.script->chunks = {{10, 10}};
         // The install succeeds and only the restart fails, so the phase stays pendingRestart and
         // the outcome still records an installed update; the trouble shows in the error code and
         // the answer.
         t.app->state<DesktopRestartTarget>()->path.reset();
       },
       {"checking", "downloading", "installing", "pendingRestart"},
       "restart_failed",
       O::InstalledPendingRestart,
       "0.2.0",
       "error: 无法确定更新后的 Tavrin 启动路径。"},
      {"relaunch already under way",
       [](UpdateFlowTest& t) {
         t.script->check = std::optional(release("0.2.0"));
         // With the flag already set, the command answers success as in the installed row, but it
         // starts no second child and requests no exit.
         t.runtime->relaunching.store(true);
       },
       {"checking", "downloading", "installing", "pendingRestart"},
       std::nullopt,
       O::InstalledPendingRestart,
       "0.2.0",
       R"({"success":true,"version":"0.2.0","message":"更新已安装，正在自动重启。"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so its state is reset before the row's arrangement; the other
    // way round, the arrangement would be lost.
    reset();
    row.arrange(*this);
    EXPECT_EQ(run(), row.answer);
    EXPECT_EQ(collapsed(pushed_phases()), row.phases);
    auto state = current_desktop_update_state(*app);
    EXPECT_EQ(state.error_code, row.final_error_code);
    EXPECT_EQ(outcome().outcome, row.outcome);
    EXPECT_EQ(outcome().available_version, row.outcome_version);
    // The answer alone cannot decide this, since a relaunch already under way gives the same
    // success text. The row's name is part of the condition, so renaming the row "installed" means
    // changing it here too.
    const bool relaunched =
        row.answer.starts_with(R"({"success":true)") && std::string(row.name) == "installed";
    EXPECT_EQ(children_started(), relaunched ? 1u : 0u);
    EXPECT_EQ(app->exit_code(), relaunched ? std::optional<int>(0) : std::nullopt);
  }
}

// Two failing runs in a row on one app: the first checks that counts and release facts survive
// into the error state, the second that the counts do not leak from one run into the next.
TEST_F(InstallNowTest, StatesCarryTheCountsAndTheReleaseFacts) {
  script->check = std::optional(release("0.2.0", {{"policy", "installOnQuit"}}));
  script->chunks = {{100'000, 1'000'000}, {200'000, 1'000'000}};
  script->body_complete = false;
  (void)run();
  auto final_state = current_desktop_update_state(*app);
  EXPECT_EQ(final_state.downloaded_bytes, 300'000u);
  EXPECT_EQ(final_state.total_bytes, 1'000'000u);
  EXPECT_EQ(final_state.notes, "notes of 0.2.0") << "trimmed";
  EXPECT_EQ(final_state.policy, DesktopUpdatePolicy::InstallOnQuit)
      << "install now installs whatever the policy says";
  EXPECT_TRUE(final_state.available);
  EXPECT_FALSE(final_state.installing);

  // The failure status: no byte, no size.
  script->chunks.clear();
  (void)run();
  // Only the chunks were cleared, so this run fails before its first byte. The 300,000 and
  // 1,000,000 of the run before must be gone, with the total back to null and not 0.
  final_state = current_desktop_update_state(*app);
  EXPECT_EQ(final_state.downloaded_bytes, 0u);
  EXPECT_EQ(final_state.total_bytes, std::nullopt);
  EXPECT_EQ(final_state.error_code, "download_failed");
}

// The error state is built on what was stored before the check, so an offer that was already
// visible keeps its version, notes and availability. With a default state before it, there is no
// offer to keep.
TEST_F(InstallNowTest, AFailedCheckFallsBackOnThePreviousState) {
  replace_desktop_update_state(
      *app,
      desktop_update_state_with_metadata(P::Available, "0.2.0", 0, std::nullopt, std::nullopt,
                                         {.notes = "n", .policy = DesktopUpdatePolicy::Prompt}),
      false);
  script->check = support::unexpected(std::string("offline"));
  (void)run();
  auto s = current_desktop_update_state(*app);
  EXPECT_EQ(s.phase, P::Error);
  EXPECT_EQ(s.version, "0.2.0") << "what the page showed stays visible";
  EXPECT_EQ(s.notes, "n");
  EXPECT_TRUE(s.available);
  // From idle, the error keeps available false.
  replace_desktop_update_state(*app, {}, false);
  (void)run();
  EXPECT_FALSE(current_desktop_update_state(*app).available);
}

// The whole stored state is compared, including the odd counts 5 and 9, so even a change to a
// single field would show. No updater is built and no outcome recorded, which puts the refusal
// before any work of the flow.
TEST_F(InstallNowTest, ABusyFlowRefusesAndChangesNothing) {
  for (P busy : {P::Downloading, P::Verifying, P::ReadyToInstall, P::PendingRestart}) {
    auto stored = desktop_update_state_with_metadata(busy, "0.2.0", 5, 9, std::nullopt, {});
    replace_desktop_update_state(*app, stored, false);
    EXPECT_EQ(run(), "error: 更新正在进行或已准备，请在更新窗口查看进度。");
    EXPECT_EQ(current_desktop_update_state(*app), stored);
  }
  EXPECT_EQ(script->builds.load(), 0);
  EXPECT_EQ(outcome().outcome, O::NotChecked);
  EXPECT_TRUE(pushed().empty());
}

TEST(ProgressThrottle, PushEdges) {
  struct Step {
    // The downloaded figure is the running total so far, not the size of a single chunk.
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    bool pushed;
  };
  // With a size, the whole percent decides: 9,999 of 1,000,000 is still 0 percent and 10,000 is 1,
  // while 1,500,000 stays at 100 and pushes nothing new. Without one, the distance from the last
  // push decides: after the push at 10, the next is due at 10 + 524,288 = 524,298, so 524,297 is
  // one byte short. In the last case, multiplying the byte count by 100 would overflow 64 bits,
  // and the answer must still be 100 percent.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"sized: first chunk, then only whole-percent changes",
       {{1, 1'000'000, true},
        {9'999, 1'000'000, false},
        {10'000, 1'000'000, true},
        {19'999, 1'000'000, false},
        {1'000'000, 1'000'000, true},
        {1'500'000, 1'000'000, false}}},
      {"sized: a first chunk of nothing is 0 percent and pushed",
       {{0, 100, true}, {0, 100, false}, {1, 100, true}}},
      {"unsized: first chunk, then every 524,288 bytes",
       {{10, std::nullopt, true},
        {524'297, std::nullopt, false},
        {524'298, std::nullopt, true},
        {1'048'585, std::nullopt, false},
        {1'048'586, std::nullopt, true}}},
      {"unsized: a first chunk of 0 bytes leaves the next one pushed too",
       {{0, std::nullopt, true}, {1, std::nullopt, true}, {2, std::nullopt, false}}},
      {"a saturated product still reads 100 percent",
       {{UINT64_MAX, 10, true}, {UINT64_MAX, 10, false}}},
  };
  for (const auto& [name, steps] : cases) {
    // Each case needs a throttle of its own, and its steps must run in order, because an answer
    // depends on the pushes before it.
    ProgressThrottle throttle;
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(throttle.decide(steps[i].downloaded, steps[i].total), steps[i].pushed)
          << name << ", step " << i;
  }
}

TEST_F(InstallNowTest, AMillionAnnouncedBytesPushAtMost101ProgressStates) {
  script->check = std::optional(release("0.2.0"));
  // Each chunk is a tenth of a percent, so about ten chunks fall on each whole percent and only
  // the first of them may be pushed.
  for (int i = 0; i < 1000; ++i) script->chunks.push_back({1000, 1'000'000});
  script->chunks.push_back({5000, 1'000'000});  // more than announced
  ASSERT_NE(run().find(R"("success":true)"), std::string::npos);
  std::size_t downloading = 0;
  for (auto& s : pushed()) {
    if (s["phase"] == "downloading") ++downloading;
    // The total is not known until the first chunk brings it, so the states before that are left
    // out of the check.
    const bool before_first_chunk = s["phase"] == "checking" || s["downloadedBytes"] == 0;
    if (!before_first_chunk) {
      EXPECT_EQ(s["totalBytes"], 1'000'000) << s.dump();
    }
  }
  // The percents 0 to 100 make 101 pushes, and the state stored before the first chunk makes one
  // more. The extra 5,000 bytes remain at 100 percent and add none.
  EXPECT_EQ(downloading, 1u + 101u) << "the first stored state and one per whole percent";
  ASSERT_EQ(script->stored_after_chunk.size(), 1001u);
  EXPECT_EQ(script->stored_after_chunk.back().downloaded_bytes, 1'005'000u)
      << "every chunk is stored, beyond the announced size too";
  EXPECT_EQ(current_desktop_update_state(*app).total_bytes, 1'000'000u);
}

TEST_F(InstallNowTest, WithoutASizeTotalBytesStaysNullThrough) {
  script->check = std::optional(release("0.2.0"));
  // Every second chunk announces a size of 0, which must count as no size at all; otherwise the
  // total would not stay null.
  for (int i = 0; i < 20; ++i)
    script->chunks.push_back({131'072, i % 2 ? std::optional<std::uint64_t>(0) : std::nullopt});
  ASSERT_NE(run().find(R"("success":true)"), std::string::npos);
  std::vector<std::uint64_t> progress;
  for (auto& s : pushed()) {
    if (s["phase"] != "checking") {
      EXPECT_TRUE(s["totalBytes"].is_null()) << s.dump();
    }
    if (s["phase"] == "downloading") progress.push_back(s["downloadedBytes"]);
  }
  // The first entry is the state before any chunk and the second the first chunk. From there a
  // push comes every four chunks, as 4 × 131,072 = 524,288. After 2,228,224 the next would be due
  // at 2,752,512, but the 20 chunks end at 2,621,440.
  EXPECT_EQ(progress,
            (std::vector<std::uint64_t>{0, 131'072, 655'360, 1'179'648, 1'703'936, 2'228'224}));
}

}  // namespace
}  // namespace tavrin::updates::testing
