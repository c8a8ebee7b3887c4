// The application menu, the tray icon and the context menu through the whole program on the
// headless backend: what the setup hook sets, the environment marks for the configured host, and
// marks that follow every switch in all three menus.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/tray.hpp"
#include "support_headless/headless_program.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::Menu;
using platform::MenuItem;
using testing::HeadlessProgram;

// Builds the expected environment submenu, with marked as the index of the checked item. An empty
// optional equals no number, so it leaves all three unchecked, while 1 checks the preview item
// alone.
MenuItem environments(std::optional<int> marked) {
  return MenuItem::submenu(
      "internal_environment", "切换环境",
      {MenuItem::check("internal_environment_production", "线上（tavrin.test）", marked == 0),
       MenuItem::check("internal_environment_preview", "预发（preview.tavrin.test）", marked == 1),
       MenuItem::check("internal_environment_test", "测试（tavrin-qa.quenlo.test）", marked == 2)});
}

const MenuItem kDevtools =
    MenuItem::action("internal_open_devtools", "打开开发者工具（Console）", "CmdOrCtrl+Alt+I");

// The internal channel adds one submenu after the standard ones and changes nothing before it.
Menu expected_app_menu(bool internal, std::optional<int> marked) {
  Menu menu = platform::standard_menu_bar("Tavrin");
  if (internal)
    menu.items.push_back(
        MenuItem::submenu("internal_tools", "内部工具", {environments(marked), kDevtools}));
  return menu;
}

// Menus are compared whole, so order counts. The internal items go between reload and
// check_update, which makes six items in place of four.
Menu expected_tray_menu(bool internal, std::optional<int> marked) {
  Menu menu{{MenuItem::action("open", "打开 Tavrin"), MenuItem::action("reload", "刷新")}};
  if (internal) {
    menu.items.push_back(environments(marked));
    menu.items.push_back(kDevtools);
  }
  menu.items.push_back(MenuItem::action("check_update", "检查更新"));
  menu.items.push_back(MenuItem::action("quit", "退出"));
  return menu;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 03 E8 gives 1000. The cast to
// unsigned char stops a byte of 0x80 or above from being sign-extended over the others. The caller
// must make sure that four bytes exist at the offset.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Writes the persisted environment before the program starts.
auto persisted(const std::string& name) {
  // The name is captured by copy, since the returned hook runs later, when the caller's argument
  // may be gone.
  return [name](const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "home/.config/cn.tavrin.desktop");
    std::ofstream(root / "home/.config/cn.tavrin.desktop/internal-environment") << name;
  };
}

TEST(Menus, PublicChannelSetsTheStandardMenuBarAndAFourItemTray) {
  // A kept environment is on disk on purpose: the public channel must neither mark it nor show the
  // submenu.
  HeadlessProgram program("public", persisted("preview"));
  ASSERT_TRUE(program.started()) << program.fatal();
  auto& app = program.app();
  EXPECT_EQ(app.app_menu(), expected_app_menu(false, std::nullopt));

  auto tray = app.headless_tray(kTrayId);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->settings().tooltip, "Tavrin 塔文");
  EXPECT_TRUE(tray->settings().icon_is_template);
  EXPECT_TRUE(tray->settings().menu_on_left_click);
  EXPECT_EQ(tray->settings().menu, expected_tray_menu(false, std::nullopt));
  // The count is written out besides the comparison, so a mistake shared with the helper above
  // would still show.
  EXPECT_EQ(tray->settings().menu.items.size(), 4u);

  // The image: a 44 x 44 RGBA PNG at 1,000 pixels per metre.
  const std::string png(tray->settings().icon_png);
  // Guards the fixed offsets read below.
  ASSERT_GT(png.size(), 45u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // After the 8-byte signature come a 4-byte length and the chunk's name at 12. Its data starts at
  // 16: width, height at 20, bit depth at 24 and colour type at 25.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 44u);
  EXPECT_EQ(big_endian(png, 20), 44u);
  EXPECT_EQ(png[24], 8) << "8 bits a channel";
  EXPECT_EQ(png[25], 6) << "RGBA";
  const auto phys = png.find("pHYs");
  ASSERT_NE(phys, std::string::npos);
  // find gives the position of the chunk's name, so its data starts 4 bytes on: the horizontal
  // density, the vertical one at 8 and the unit at 12.
  EXPECT_EQ(big_endian(png, phys + 4), 1000u);
  EXPECT_EQ(big_endian(png, phys + 8), 1000u);
  EXPECT_EQ(png[phys + 12], 1) << "the unit is the metre";
}

// The app menu stops start-up before the main window; the tray icon, which comes after it, is
// not needed to read papers and stops nothing.
TEST(Menus, TheSetupHookStopsWhenTheMenuCannotBeMadeButNotForTheTray) {
  // The operation made to fail, and whether start-up must end because of it.
  struct Failing {
    const char* operation;
    bool stops;
  };
  for (const auto& f : {Failing{"set_app_menu", true}, Failing{"create_tray", false}}) {
    SCOPED_TRACE(f.operation);
    testing::TempFolder temp;
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    ::testing::internal::CaptureStderr();
    // Launched by hand because the failure has to be armed in the hook, before the setup that
    // calls the operation.
    auto launched = platform::headless::launch(
        program.config, program.handlers, testing::test_process(),
        {testing::user_paths_in(temp.path()), std::make_shared<platform::Runtime>(2, 2),
         [&](platform::headless::HeadlessApp& app) {
           app.fail_next(f.operation, "the desktop said no");
         }});
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (f.stops) {
      EXPECT_EQ(launched.exit_code, 101);
      // The desktop's own words are kept at the end of the fatal message.
      EXPECT_EQ(launched.fatal,
                "Failed to setup app: error encountered during setup hook: the desktop said no");
    } else {
      EXPECT_FALSE(launched.exit_code) << launched.fatal;
      // The program runs on without the icon, and standard error says why.
      EXPECT_FALSE(launched.app->tray(kTrayId));
      EXPECT_NE(err.find("[Tavrin Desktop] no tray icon: the desktop said no\n"), std::string::npos)
          << err;
    }
    EXPECT_EQ(static_cast<bool>(launched.app->window(kMainWindowLabel)), !f.stops)
        << "the menu comes before the main window, the tray after it";
    // Put back in every pass, as the override holds for the whole process.
    override_host_settings_for_tests(HostSettings::from_build());
  }
}

// The environment name found on disk at start-up, and the index expected to be marked for it.
struct MarkCase {
  const char* persisted;
  std::optional<int> marked;
};

class InternalMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(InternalMarks, EveryMenuMarksTheConfiguredHostOnly) {
  HeadlessProgram program("internal", persisted(GetParam().persisted));
  ASSERT_TRUE(program.started()) << program.fatal();
  auto& app = program.app();
  const auto marked = GetParam().marked;
  EXPECT_EQ(app.app_menu(), expected_app_menu(true, marked));
  EXPECT_EQ(app.headless_tray(kTrayId)->settings().menu, expected_tray_menu(true, marked));
  // The command below is sent from the content page, so that page has to be loaded first.
  ASSERT_TRUE(
      app.pump_until([&] { return app.webview(kMainContentLabel)->url() != "about:blank"; }));
  EXPECT_EQ(program.call(kMainContentLabel, "show_desktop_context_menu", {{"x", 1}, {"y", 2}}).data,
            "null");
  ASSERT_EQ(app.menu_popups().size(), 1u);
  // The environment submenu comes first in the context menu, built by the same rules as in the
  // other two.
  EXPECT_EQ(app.menu_popups()[0].menu.items[0], environments(marked));
}

// "staging" is not one of the known names and gives the same mark as "test".
INSTANTIATE_TEST_SUITE_P(PersistedEnvironments, InternalMarks,
                         ::testing::Values(MarkCase{"production", 0}, MarkCase{"preview", 1},
                                           MarkCase{"test", 2}, MarkCase{"staging", 2}));

TEST(Menus, AHostOfNoEnvironmentMarksNothing) {
  HeadlessProgram program("internal", persisted("preview"));
  ASSERT_TRUE(program.started()) << program.fatal();
  // This changes the configured host without going through a menu. The menus checked here are
  // built anew from it, not the ones already installed.
  set_active_tavrin_host("https://elsewhere.test/");
  EXPECT_EQ(build_tray_menu(), expected_tray_menu(true, std::nullopt));
  EXPECT_EQ(build_internal_environment_submenu(), environments(std::nullopt));
  // Both trailing slashes are dropped before the host is compared, so it matches preview, index 1.
  set_active_tavrin_host("https://preview.tavrin.test//");
  EXPECT_EQ(build_internal_environment_submenu(), environments(1)) << "trailing slashes aside";
}

TEST(Menus, TheTestItemNamesAnExplicitPort) {
  // Port 443 is the default for https and is left out of the label, while 8443 is kept. Text that
  // is not a URL is shown as it stands, less its trailing slashes.
  const std::pair<const char*, const char*> labels[] = {
      {"https://tavrin-qa.quenlo.test", "tavrin-qa.quenlo.test"},
      {"https://tavrin-qa.quenlo.test:8443", "tavrin-qa.quenlo.test:8443"},
      {"https://tavrin-qa.quenlo.test:443", "tavrin-qa.quenlo.test"},
      {"not a url//", "not a url"},
  };
  for (const auto& [url, label] : labels) EXPECT_EQ(environment_host_label(url), label) << url;
}

TEST(Menus, ASwitchMovesTheMarkInAllThreeMenus) {
  HeadlessProgram program("internal", persisted("preview"));
  ASSERT_TRUE(program.started()) << program.fatal();
  auto& app = program.app();
  ASSERT_TRUE(
      app.pump_until([&] { return app.webview(kMainContentLabel)->url() != "about:blank"; }));

  // From the application menu: the clicked item toggles itself first, then the switch sets all.
  ASSERT_TRUE(app.click_app_menu_item("internal_environment_test"));
  // The start was on preview, index 1, so the mark has to leave that item as well as appear on
  // index 2.
  EXPECT_EQ(configured_host(), "https://tavrin-qa.quenlo.test");
  EXPECT_EQ(app.app_menu(), expected_app_menu(true, 2));
  auto tray = app.headless_tray(kTrayId);
  // The menu the icon was created with is not counted, so one switch gives exactly one.
  EXPECT_EQ(tray->menus_set(), 1);
  EXPECT_EQ(tray->settings().menu, expected_tray_menu(true, 2));

  // From the tray: a click on the item already marked clears its own mark, and the switch
  // marks it again.
  ASSERT_TRUE(app.click_tray_item(kTrayId, "internal_environment_test"));
  // Had the switch been skipped as a change to the same host, the click would have left this item
  // unmarked.
  EXPECT_EQ(tray->settings().menu, expected_tray_menu(true, 2));
  EXPECT_EQ(app.app_menu(), expected_app_menu(true, 2));
  EXPECT_EQ(tray->menus_set(), 2) << "a switch to the same environment still rebuilds";

  // From the context menu, which is built afresh at its next opening.
  program.call(kMainContentLabel, "show_desktop_context_menu", {{"x", 5}, {"y", 50}});
  // The click goes to the popup just opened, and the two standing menus must follow it.
  ASSERT_TRUE(app.click_menu_item("internal_environment_production"));
  EXPECT_EQ(app.app_menu(), expected_app_menu(true, 0));
  EXPECT_EQ(tray->settings().menu, expected_tray_menu(true, 0));
  program.call(kMainContentLabel, "show_desktop_context_menu", {{"x", 5}, {"y", 50}});
  // The newest popup is checked, since the earlier one was built before the switch.
  EXPECT_EQ(app.menu_popups().back().menu.items[0], environments(0));
}

TEST(Menus, ATrayMenuThatCannotBeSetIsReportedAndTheSwitchGoesOn) {
  HeadlessProgram program("internal", persisted("test"));
  ASSERT_TRUE(program.started()) << program.fatal();
  auto& app = program.app();
  // Armed after start-up, so it is the refresh during the switch that fails and not the creation
  // of the icon.
  app.fail_next("set_tray_menu", "the panel went away");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.click_app_menu_item("internal_environment_preview"));
  // Compared whole, so the failure is reported once and nothing else is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tavrin Desktop] failed to refresh tray menu: the panel went away\n");
  // The host, the application menu and the page have all moved on to preview, so the failed tray
  // refresh held back none of them.
  EXPECT_EQ(configured_host(), "https://preview.tavrin.test");
  EXPECT_EQ(app.app_menu(), expected_app_menu(true, 1));
  EXPECT_EQ(app.headless_webview(kMainContentLabel)->url(), "https://preview.tavrin.test/papers");
}

}  // namespace
}  // namespace tavrin::desktop_shell
