#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_diagnostics/notification_settings.hpp"
#include "desktop_diagnostics/system_services.hpp"
#include "diagnostics_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

namespace fs = std::filesystem;
using platform::InvokeReply;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DesktopInfo, KeysInOrder) {
  testing::TempFolder temp;
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path())};
  const auto reply = get_desktop_info(*h.app);
  ASSERT_EQ(reply.kind, InvokeReply::Kind::Json);
  EXPECT_EQ(reply.data,
            R"({"runtime":"Tavrin 桌面端","version":"0.1.12","platform":"linux-x86_64",)"
            R"("channel":"public","desktopDiagnosticsVersion":2,"desktopAnalyticsVersion":1,)"
            R"("desktopUtilityControlsVersion":1})");
}

class MarkerTest : public ::testing::Test {
 protected:
  fs::path analytics() const {
    return temp.path() / "home/.local/share/cn.tavrin.desktop/analytics";
  }
  fs::path marker() const { return analytics() / "posthog-desktop-first-launch-v1"; }
  InvokeReply has() { return has_desktop_first_launch_marker(*h.app); }
  InvokeReply mark() { return mark_desktop_first_launch_recorded(*h.app); }

  testing::TempFolder temp;
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path())};
};

TEST_F(MarkerTest, MissingFolderThenMarkTwice) {
  EXPECT_EQ(has().data, "false");
  EXPECT_FALSE(fs::exists(analytics())) << "testing creates nothing";
  for (int i = 0; i < 2; ++i) {
    const auto reply = mark();
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Json);
    EXPECT_EQ(reply.data, "null");
  }
  EXPECT_EQ(read_file(marker()), "1");
  EXPECT_EQ(has().data, "true");
  EXPECT_EQ(std::distance(fs::directory_iterator(analytics()), fs::directory_iterator()), 1);
}

TEST_F(MarkerTest, AnyRegularFileCountsAndIsRewritten) {
  fs::create_directories(analytics());
  std::ofstream(marker()) << "";
  EXPECT_EQ(has().data, "true") << "an empty marker counts";
  std::ofstream(marker()) << "something else entirely";
  EXPECT_EQ(mark().data, "null");
  EXPECT_EQ(read_file(marker()), "1");
}

TEST_F(MarkerTest, AFolderInPlaceOfTheFile) {
  fs::create_directories(marker());
  EXPECT_EQ(has().data, "false");
  const auto reply = mark();
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "Is a directory");
}

TEST_F(MarkerTest, AFileNamedAnalytics) {
  fs::create_directories(analytics().parent_path());
  std::ofstream(analytics()) << "x";
  auto reply = has();
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "Not a directory");
  reply = mark();
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_FALSE(reply.data.empty());
  EXPECT_EQ(read_file(analytics()), "x");
}

TEST_F(MarkerTest, ALinkIsFollowed) {
  fs::create_directories(analytics());
  const fs::path target = temp.path() / "elsewhere";
  std::ofstream(target) << "old";
  fs::create_symlink(target, marker());
  EXPECT_EQ(has().data, "true");
  EXPECT_EQ(mark().data, "null");
  EXPECT_EQ(read_file(target), "1") << "the mark writes through the link";
  EXPECT_TRUE(fs::is_symlink(marker()));

  fs::remove(target);
  EXPECT_EQ(has().data, "false") << "a dangling link is no marker";
}

TEST(Marker, NoDataFolder) {
  platform::UserPaths paths;
  paths.home = paths.data = paths.config = paths.state = paths.log = paths.runtime =
      platform::unexpected(std::string("could not determine the home directory"));
  testing::DiagnosticsHarness h{paths};
  for (const auto& reply :
       {has_desktop_first_launch_marker(*h.app), mark_desktop_first_launch_recorded(*h.app)}) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
    EXPECT_EQ(reply.data, "could not determine the home directory");
  }
}

TEST(NotificationSettings, DesktopTable) {
  using Argv = std::vector<std::string>;
  struct Case {
    std::string desktop;
    std::optional<Argv> argv;
  };
  const Case cases[] = {
      {"GNOME", Argv{"gnome-control-center", "notifications"}},
      {"ubuntu:GNOME", Argv{"gnome-control-center", "notifications"}},
      {"KDE", Argv{"systemsettings", "kcm_notifications"}},
      {"xfce", Argv{"xfce4-notifyd-config"}},
      {"Unknown:X-Cinnamon", Argv{"cinnamon-settings", "notifications"}},
      {"", std::nullopt},
      {"sway", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_settings_command(c.desktop), c.argv) << c.desktop;
}

TEST(NotificationSettings, OpenerOutcomes) {
  testing::TempFolder temp;
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path())};
  EXPECT_EQ(open_notification_settings(*h.app).data, "null");
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_EQ(h.launched[0], (std::vector<std::string>{"gnome-control-center", "notifications"}));

  h.launch_error = "gnome-control-center: No such file or directory";
  auto reply = open_notification_settings(*h.app);
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "gnome-control-center: No such file or directory");

  h.desktop = std::nullopt;
  reply = open_notification_settings(*h.app);
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(h.launched.size(), 2u) << "nothing is started for an unknown desktop";
}

TEST(NotificationSettings, TheRealLauncherReportsAMissingProgram) {
  auto missing = launch_detached({"tavrin-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tavrin-no-such-program-here: No such file or directory");
  EXPECT_TRUE(launch_detached({"true"}));
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
