// A quit whose install fails for a lasting reason ends the program, and the next start over the
// same per-user folders reports that failure as its last updater outcome until a later one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop_diagnostics/kept_install_failure.hpp"
#include "desktop_diagnostics/updater_outcome.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "desktop_shell/tray.hpp"
#include "platform/headless/headless_notifications.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_store.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::headless::HeadlessApp;
using platform::headless::HeadlessLaunch;
using namespace std::chrono_literals;

// An update host that offers no release; nothing else is asked of it here.
class NoReleaseFacility final : public updates::UpdateFacility {
 public:
  // Success holding an empty optional means the check worked and found no release, which is not
  // the same as a failed check. The up_to_date outcome at the end of the test rests on this.
  support::Expected<std::optional<updates::UpdateRelease>> check() override {
    return std::optional<updates::UpdateRelease>{};
  }
  support::Expected<updates::ArchiveBytes> download(const updates::UpdateRelease&,
                                                    const updates::FacilityProgress&,
                                                    const updates::FacilityFinished&,
                                                    std::stop_token) override {
    // An error, so a download asked for by mistake shows up as a failed outcome instead of passing
    // quietly.
    return support::unexpected(std::string("not offered"));
  }
  support::Status install(const updates::UpdateRelease&, const updates::ArchiveBytes&) override {
    return support::unexpected(std::string("not offered"));
  }
  support::Status can_install() override { return {}; }
  bool install_failure_lasts(const updates::UpdateRelease&, const updates::ArchiveBytes&) override {
    return false;
  }
};

class KeptInstallFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host settings are shared by the whole process, so they are replaced before a program is
    // built and put back in TearDown, or later tests would inherit them.
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
  }
  void TearDown() override {
    notifier->shut_down();
    override_host_settings_for_tests(HostSettings::from_build());
  }

  // Each call builds a new Program but reuses the fixture's folders, runtime and notifier, which
  // is how a second call acts as the next start of the same user's installation. The caller's hook
  // runs inside launch, after the notifier is registered.
  HeadlessLaunch start(std::function<void(HeadlessApp&)> before_setup = {}) {
    Program program = make_program(testing::shared_app_context());
    auto launched = platform::headless::launch(
        program.config, program.handlers, testing::test_process(),
        {testing::user_paths_in(temp.path()), runtime, [&](HeadlessApp& app) {
           (void)testing::hold_update_monitor(app);
           app.manage<platform::Notifier>(notifier);
           // The default argument is an empty std::function, and calling one throws, hence the
           // test.
           if (before_setup) before_setup(app);
         }});
    EXPECT_FALSE(launched.exit_code) << launched.fatal;
    return launched;
  }

  std::string report(HeadlessApp& app) {
    // The reply is a future that is filled while the app is pumped. Polling with a zero wait lets
    // this thread go on pumping instead of blocking on work it has to run itself.
    auto reply = app.invoke(kMainContentLabel, "get_desktop_diagnostics",
                            {platform::InvokeBody::Kind::Json, "{}"});
    EXPECT_TRUE(app.pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; }));
    const platform::InvokeReply answer = reply.get();
    EXPECT_EQ(answer.kind, platform::InvokeReply::Kind::Json) << answer.data;
    // An error reply need not be JSON and parsing it could throw, so its text is returned and the
    // caller's search fails with that text shown.
    if (answer.kind != platform::InvokeReply::Kind::Json) return answer.data;
    return nlohmann::json::parse(answer.data)["report"].get<std::string>();
  }

  // Declared first and so destroyed last, after the fixture has let go of the runtime and the
  // notifier.
  testing::TempFolder temp;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  std::shared_ptr<platform::headless::HeadlessNotifier> notifier =
      std::make_shared<platform::headless::HeadlessNotifier>();
};

TEST_F(KeptInstallFailureTest, TheNextStartReportsTheFailureUntilALaterOutcome) {
  const std::string version = "999.0.0";
  {
    // The test program does not run from an install folder, so the build's own updater refuses
    // the parked update at quit for a reason that will not change.
    auto first = start();
    // The first launch lives in this inner block, so its app is gone before the second start opens
    // the same folders.
    auto& app = *first.app;
    auto parked = std::make_shared<updates::PendingDesktopUpdate>();
    parked->release.version = version;
    parked->archive = updates::ArchiveBytes(16, 0);
    (void)app.state<updates::DesktopUpdateRuntimeState>()->pending.with_lock(
        [&](auto& slot) { slot = parked; });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app.click_tray_item(kTrayId, "quit"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The failed install does not turn the quit into a failed exit.
    EXPECT_EQ(app.exit_code(), 0) << said;
    // The count must be exact before element 0 is read; the second start has not yet used this
    // shared notifier.
    ASSERT_EQ(notifier->sent().size(), 1u);
    EXPECT_EQ(notifier->sent()[0].notification.title, "Tavrin 自动更新安装失败");
    EXPECT_NE(said.find("version 999.0.0 was not installed at quit"), std::string::npos) << said;
  }
  const auto kept =
      *testing::user_paths_in(temp.path()).state / desktop_diagnostics::kKeptInstallFailureName;
  ASSERT_TRUE(std::filesystem::exists(kept));

  // The second start gets its own facility source, so the toolbar's install below asks
  // NoReleaseFacility and not the build's updater that refused the first one.
  auto second = start([](HeadlessApp& app) {
    app.manage(std::make_shared<updates::UpdateFacilitySource>(updates::UpdateFacilitySource{
        [](platform::App&) -> support::Expected<std::unique_ptr<updates::UpdateFacility>> {
          return std::unique_ptr<updates::UpdateFacility>(std::make_unique<NoReleaseFacility>());
        }}));
  });
  auto& app = *second.app;
  EXPECT_FALSE(std::filesystem::exists(kept)) << "carried to one start only";
  // The outcome is read twice, from the app's state and then from the report text, so the two must
  // agree on the completion time as well.
  const auto status = desktop_diagnostics::read_updater_status(app);
  EXPECT_EQ(status.outcome, desktop_diagnostics::DesktopUpdaterOutcome::InstallFailed);
  ASSERT_TRUE(status.completed_at);
  const std::string text = report(app);
  // The newlines on both sides make this match a whole line and not the start of a longer value.
  EXPECT_NE(text.find("\nupdaterOutcome=install_failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nupdaterCompletedAt=" + std::to_string(*status.completed_at) + "\n"),
            std::string::npos)
      << text;
  // Nothing was parked in this second program, so the version can have come only from what the
  // first run kept.
  EXPECT_NE(text.find("\nupdaterAvailableVersion=999.0.0\n"), std::string::npos) << text;

  // A later outcome replaces it, as any outcome replaces the one before: here the toolbar's
  // install finds no release.
  auto checked = app.invoke(kMainToolbarLabel, "install_desktop_update",
                            {platform::InvokeBody::Kind::Json, "{}"});
  ASSERT_TRUE(app.pump_until([&] { return checked.wait_for(0s) == std::future_status::ready; }));
  const platform::InvokeReply answer = checked.get();
  // Finding no release is a normal answer to the page, not an error.
  EXPECT_EQ(answer.kind, platform::InvokeReply::Kind::Json) << answer.data;
  EXPECT_NE(report(app).find("\nupdaterOutcome=up_to_date\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::desktop_shell
