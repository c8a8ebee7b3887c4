// The application menu and the tray icon of the real program, read back through the protocols a
// desktop uses: the menu bar over org.gtk.Menus (found from the window's X properties, as a
// global-menu panel finds it), the tray icon as a StatusNotifierItem registered with a stand-in
// watcher on the test's session bus, and its menu over com.canonical.dbusmenu, clicked there too.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness/dbus_menus.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/shown_menu.hpp"
#include "e2e/harness/tray_panel.hpp"
#include "e2e/harness/window_manager.hpp"
#include "e2e/harness/window_reports.hpp"
#include "e2e/menus/status_notifier_watcher.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::NotifierItem;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::StatusNotifierWatcher;
using tavrin::e2e::TrayPanel;
using tavrin::e2e::window_report;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace e2e = tavrin::e2e;

constexpr const char* kStandIn = "http://localhost:3001";

// The web application's stand-in, counting the loads of its start page.
class StandIn {
 public:
  StandIn()
      : server_(3001, [this](httplib::Server& server) {
          server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/papers") ++papers_;
            response.set_content("<!doctype html><title>stand-in</title><h1>papers</h1>",
                                 "text/html; charset=utf-8");
          });
        }) {}
  bool bound() const { return server_.bound(); }
  int papers() const { return papers_.load(); }

 private:
  std::atomic<int> papers_{0};
  e2e::LoopbackServer server_;
};

// An X property of a window, as xprop prints it: `NAME(UTF8_STRING) = "value"`.
std::string x_property(std::uint64_t xid, const std::string& name) {
  const std::string out =
      e2e::run_command("xprop -id " + std::to_string(xid) + " " + name + " 2>/dev/null");
  std::smatch match;
  if (std::regex_search(out, match, std::regex("= \"([^\"]*)\""))) return match[1];
  return "";
}

std::vector<std::string> labels_of(const json& items, const char* key = "label") {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.value(key, ""));
  return out;
}

json item_with_id(const json& items, const std::string& id) {
  for (const auto& item : items)
    if (item.value("id", "") == id) return item;
  return nullptr;
}

class Menus : public ::testing::TestWithParam<const char*> {
 protected:
  bool internal() const { return std::string(GetParam()) == "internal"; }

  // The program on the channel under test. The internal build keeps its persisted environment,
  // preview, so exactly that item is marked; the public build serves the stand-in.
  std::unique_ptr<ProgramRun> start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("TAVRIN_E2E_CHANNEL", GetParam());
    if (internal()) {
      fs::create_directories(root.path() / "config/cn.tavrin.desktop");
      std::ofstream(root.path() / "config/cn.tavrin.desktop/internal-environment") << "preview";
    } else {
      extra.emplace_back("TAVRIN_E2E_HOST", kStandIn);
    }
    auto program = std::make_unique<ProgramRun>(root.path(), std::move(extra));
    EXPECT_TRUE(program->wait_report("ready")) << "the program never reported its window";
    return program;
  }

  tavrin::testing::TempFolder root;
  StandIn stand_in;
};

TEST_P(Menus, TheMenuBarIsExportedWithItsIdsTextsAndAccelerators) {
  auto program = start();
  const json main = window_report(*program, "main");
  ASSERT_TRUE(main.is_object());
  const std::uint64_t xid = main["xid"];
  const std::string service = x_property(xid, "_GTK_UNIQUE_BUS_NAME");
  const std::string menubar = x_property(xid, "_GTK_MENUBAR_OBJECT_PATH");
  const std::string actions_path = x_property(xid, "_GTK_APPLICATION_OBJECT_PATH");
  ASSERT_FALSE(service.empty()) << "the window names no bus name";
  EXPECT_EQ(menubar, "/cn/tavrin/desktop/menus/menubar");
  EXPECT_EQ(x_property(xid, "_GTK_APPLICATION_ID"), "cn.tavrin.desktop");

  std::string error;
  const json bar = e2e::gtk_menu_tree(service, menubar, &error);
  ASSERT_TRUE(bar.is_array()) << error;
  std::vector<std::string> ids = {"app", "file", "edit", "view", "window", "help"};
  std::vector<std::string> texts = {"Tavrin", "文件", "编辑", "显示", "窗口", "帮助"};
  if (internal()) {
    ids.push_back("internal_tools");
    texts.push_back("内部工具");
  }
  EXPECT_EQ(labels_of(bar, "id"), ids);
  EXPECT_EQ(labels_of(bar), texts);

  const json app = item_with_id(bar, "app");
  EXPECT_EQ(labels_of(app["items"]),
            (std::vector<std::string>{"关于 Tavrin", "隐藏 Tavrin", "退出 Tavrin"}));
  EXPECT_EQ(app["items"][2].value("accel", ""), "<Primary>q");
  EXPECT_EQ(item_with_id(bar, "file")["items"][0].value("accel", ""), "<Primary>w");
  EXPECT_EQ(labels_of(item_with_id(bar, "edit")["items"]),
            (std::vector<std::string>{"撤销", "重做", "剪切", "复制", "粘贴", "全选"}));
  EXPECT_EQ(item_with_id(bar, "edit")["items"][3].value("accel", ""), "<Primary>c");
  EXPECT_EQ(item_with_id(bar, "view")["items"][0].value("accel", ""), "F11");
  EXPECT_EQ(labels_of(item_with_id(bar, "window")["items"]),
            (std::vector<std::string>{"最小化", "缩放"}));
  EXPECT_EQ(labels_of(item_with_id(bar, "help")["items"]), std::vector<std::string>{"关于 Tavrin"});
  if (!internal()) return;

  const json tools = item_with_id(bar, "internal_tools")["items"];
  EXPECT_EQ(labels_of(tools, "id"),
            (std::vector<std::string>{"internal_environment", "internal_open_devtools"}));
  EXPECT_EQ(tools[1].value("label", ""), "打开开发者工具（Console）");
  EXPECT_EQ(tools[1].value("accel", ""), "<Primary><Alt>i");
  const json environments = tools[0]["items"];
  EXPECT_EQ(tools[0].value("label", ""), "切换环境");
  EXPECT_EQ(
      labels_of(environments, "id"),
      (std::vector<std::string>{"internal_environment_production", "internal_environment_preview",
                                "internal_environment_test"}));
  EXPECT_EQ(labels_of(environments),
            (std::vector<std::string>{"线上（tavrin.test）", "预发（preview.tavrin.test）",
                                      "测试（tavrin-qa.quenlo.test）"}));
  // A check item's mark is its action's state.
  const json actions = e2e::gtk_actions(service, actions_path);
  ASSERT_TRUE(actions.is_object());
  std::vector<bool> marks;
  for (const auto& item : environments) {
    const std::string action = item.value("action", "");
    ASSERT_TRUE(action.starts_with("app.")) << item.dump();
    marks.push_back(actions[action.substr(4)]["state"] == true);
  }
  EXPECT_EQ(marks, (std::vector<bool>{false, true, false}));
}

TEST_P(Menus, TheTrayRegistersWithTheWatcherAndItsMenuReadsBack) {
  StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned()) << "the stand-in watcher could not own its name";
  auto program = start();
  auto item = watcher.wait_item(60s);
  ASSERT_TRUE(item) << "no tray icon registered";

  const json sni = e2e::properties(item->service, item->path, "org.kde.StatusNotifierItem");
  ASSERT_TRUE(sni.is_object());
  EXPECT_EQ(sni["Id"], "tavrin-tray");
  EXPECT_EQ(sni["Title"], "Tavrin 塔文") << "the tooltip, as the item shows no tooltip";
  EXPECT_EQ(sni["Status"], "Active");
  EXPECT_EQ(sni["ToolTip"], json::parse(R"(["", [], "Tavrin 塔文", ""])"));
  EXPECT_EQ(sni["ItemIsMenu"], true) << "a left click opens the menu";
  // The image sits in the user's private runtime folder, named after the icon, as a symbolic
  // icon the panel may colour.
  const fs::path folder = sni.value("IconThemePath", "");
  EXPECT_EQ(folder, root.path() / "run/cn.tavrin.desktop/tray");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(sni["IconName"], "tavrin-tray-symbolic");
  const fs::path image = folder / (sni.value("IconName", "") + ".svg");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &error);
  ASSERT_TRUE(pixbuf) << image << ": " << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 44);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 44);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  g_object_unref(pixbuf);

  // A panel that recolours symbolic icons, as GTK's loader does, fills the mark and its outline
  // with its own colour, and leaves the page inside the mark and the space around it clear.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* search[] = {folder.c_str()};
  gtk_icon_theme_set_search_path(theme, search, 1);
  GtkIconInfo* found = gtk_icon_theme_lookup_icon(theme, sni.value("IconName", "").c_str(), 44,
                                                  GTK_ICON_LOOKUP_FORCE_SIZE);
  ASSERT_TRUE(found) << "no icon of that name in " << folder;
  const GdkRGBA red{1, 0, 0, 1};
  GdkPixbuf* coloured =
      gtk_icon_info_load_symbolic(found, &red, nullptr, nullptr, nullptr, nullptr, &error);
  ASSERT_TRUE(coloured) << (error ? error->message : "");
  auto rgba = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(coloured) + y * gdk_pixbuf_get_rowstride(coloured) +
                      x * gdk_pixbuf_get_n_channels(coloured);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(rgba(11, 20), (std::vector<int>{255, 0, 0, 255})) << "the page's left edge";
  EXPECT_EQ(rgba(8, 20), (std::vector<int>{255, 0, 0, 255})) << "the outline left of it";
  EXPECT_EQ(rgba(20, 17)[3], 0) << "inside the page";
  EXPECT_EQ(rgba(5, 20)[3], 0) << "beyond the outline";
  g_object_unref(coloured);
  g_object_unref(found);
  g_object_unref(theme);

  const json menu = e2e::dbusmenu_layout(item->service, sni.value("Menu", ""));
  ASSERT_TRUE(menu.is_object());
  std::vector<std::string> texts = {"打开 Tavrin", "刷新", "检查更新", "退出"};
  if (internal()) texts.insert(texts.begin() + 2, {"切换环境", "打开开发者工具（Console）"});
  EXPECT_EQ(labels_of(menu["children"]), texts);
  if (!internal()) return;
  // The same accelerator as the menu bar's item.
  const json devtools = e2e::child_labelled(menu, "打开开发者工具（Console）");
  EXPECT_EQ(devtools.value("shortcut", json()), json::parse(R"([["Control", "Alt", "i"]])"))
      << devtools.dump();
  const json environments = e2e::child_labelled(menu, "切换环境");
  ASSERT_TRUE(environments.is_object());
  std::vector<int> marks;
  for (const auto& env : environments["children"]) {
    EXPECT_EQ(env.value("toggle-type", ""), "checkmark") << env.dump();
    marks.push_back(env.value("toggle-state", -1));
  }
  EXPECT_EQ(marks, (std::vector<int>{0, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(BothChannels, Menus, ::testing::Values("public", "internal"));

class TrayClicks : public ::testing::Test {
 protected:
  tavrin::testing::TempFolder root;
  StandIn stand_in;
};

TEST_F(TrayClicks, ReloadWhileHiddenReloadsAndShowsThenQuitEndsWithZero) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  ProgramRun program(root.path(),
                     {{"TAVRIN_E2E_HOST", kStandIn}, {"TAVRIN_E2E_HIDE_AFTER_READY", "1"}});
  auto hidden = program.wait_report("hidden");
  ASSERT_TRUE(hidden) << "the main window never hid";
  EXPECT_EQ((*hidden)["visible"], false);
  auto item = watcher.wait_item(60s);
  ASSERT_TRUE(item);
  const std::string menu_path =
      e2e::properties(item->service, item->path, "org.kde.StatusNotifierItem").value("Menu", "");
  const json menu = e2e::dbusmenu_layout(item->service, menu_path);
  const json reload = e2e::child_labelled(menu, "刷新");
  const json quit = e2e::child_labelled(menu, "退出");
  ASSERT_TRUE(reload.is_object() && quit.is_object()) << menu.dump();

  // The content view is made once the toolbar has painted: a reload before its first page has
  // loaded has nothing to reload.
  ASSERT_TRUE(program.wait_report("content-load")) << "the content page never loaded";
  const int loads = stand_in.papers();
  ASSERT_GE(loads, 1);
  ASSERT_TRUE(e2e::dbusmenu_click(item->service, menu_path, reload["id"]));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (stand_in.papers() == loads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stand_in.papers(), loads + 1) << "the content page loaded again";
  json main;
  while (std::chrono::steady_clock::now() < deadline) {
    main = window_report(program, "main");
    if (main.is_object() && main["visible"] == true) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(main.value("visible", false), true) << "the hidden window came back";

  ASSERT_TRUE(e2e::dbusmenu_click(item->service, menu_path, quit["id"]));
  EXPECT_EQ(program.wait_exit(30s), 0);
}

// The Window menu's items and the View menu's full screen as a desktop's menu bar activates them,
// and the same through their accelerators typed on the keyboard, under openbox: they act on the
// main window and leave the settings window, which is neither minimisable nor maximisable, as it
// was.
class WindowMenu : public TrayClicks {};

TEST_F(WindowMenu, LeavesTheSettingsWindowAsItWas) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  e2e::WindowManager wm(root.path() / "wm-ready");
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kStandIn}});
  ASSERT_TRUE(program.wait_report("ready"));
  const json main = e2e::wait_window(
      program, "main", [](const json& w) { return w["visible"] == true && w["focused"] == true; });
  const std::uint64_t xid = main["xid"];
  const std::string service = x_property(xid, "_GTK_UNIQUE_BUS_NAME");
  const std::string actions = x_property(xid, "_GTK_APPLICATION_OBJECT_PATH");
  const json bar = e2e::gtk_menu_tree(service, x_property(xid, "_GTK_MENUBAR_OBJECT_PATH"));
  ASSERT_TRUE(bar.is_array());
  // Each item of the Window menu and the View menu's full screen: its action and its target.
  std::map<std::string, std::pair<std::string, int>> items;
  for (const char* id : {"window", "view"}) {
    const json menu = item_with_id(bar, id);
    for (const auto& item : menu["items"])
      items[item.value("label", "")] = {item.value("action", ""), item.value("target", -1)};
  }
  ASSERT_EQ(items.size(), 3u) << bar.dump();
  auto choose = [&](const std::string& label) {
    const auto& [action, target] = items[label];
    ASSERT_TRUE(action.starts_with("app.")) << label;
    ASSERT_TRUE(
        e2e::gtk_activate(service, actions, action.substr(4).c_str(), g_variant_new_int32(target)))
        << label;
  };

  // On the main window they work: full screen and back, zoom twice, then minimise.
  choose("全屏");
  e2e::wait_window(program, "main", [](const json& w) { return w["fullscreen"] == true; });
  choose("全屏");
  e2e::wait_window(program, "main", [&](const json& w) {
    return w["fullscreen"] == false && w["inner"] == main["inner"];
  });
  choose("缩放");
  e2e::wait_window(program, "main", [](const json& w) { return w["maximized"] == true; });
  choose("缩放");
  e2e::wait_window(program, "main", [&](const json& w) {
    return w["maximized"] == false && w["inner"] == main["inner"];
  });
  choose("最小化");
  e2e::wait_window(program, "main", [](const json& w) { return w["minimized"] == true; });

  program.control({{"menu", "about"}});
  const json before = e2e::wait_window(program, "desktop-settings", [](const json& w) {
    return w["visible"] == true && w["focused"] == true;
  });
  choose("最小化");
  choose("缩放");
  // Full screen once only: a second toggle would undo a first that went through.
  choose("全屏");
  e2e::run_command("xdotool key --clearmodifiers ctrl+m");
  // Nothing tells that a window did not change: it is watched for a while.
  for (int look = 0; look < 10; ++look) {
    const json now = window_report(program, "desktop-settings");
    ASSERT_TRUE(now.is_object());
    EXPECT_EQ(now["minimized"], false) << now.dump();
    EXPECT_EQ(now["maximized"], false) << now.dump();
    EXPECT_EQ(now["fullscreen"], false) << now.dump();
    EXPECT_EQ(now["inner"], before["inner"]) << now.dump();
    EXPECT_EQ(now["position"], before["position"]) << now.dump();
  }
}

struct PanelCase {
  const char* name;
  const char* colour;
  std::array<int, 3> rgb;
  friend void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }
};

// The tray icon in a real panel under a real window manager, clicked with the pointer: it can be
// seen on a black and on a white bar, and a left and a right click both open its menu.
class TrayInPanel : public ::testing::TestWithParam<PanelCase> {
 protected:
  tavrin::testing::TempFolder root;
  StandIn stand_in;
};

TEST_P(TrayInPanel, IconCanBeSeenOnTheBarAndBothClicksOpenTheMenu) {
  const PanelCase& bar = GetParam();
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  tavrin::e2e::WindowManager wm(root.path() / "wm-ready");
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  TrayPanel panel(bar.colour);
  ASSERT_TRUE(panel.ready()) << "the watcher or the bar did not start";
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kStandIn}});
  ASSERT_TRUE(program.wait_report("ready")) << "the program never reported its window";
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (TrayPanel::registered_items().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(TrayPanel::registered_items().size(), 1u) << "the tray icon never registered";
  const auto icon = TrayPanel::first_icon();
  ASSERT_TRUE(icon) << "the bar is gone";

  // The bar draws the icon some time after it registers: wait until something shows there.
  const fs::path shot =
      fs::path(TAVRIN_E2E_ARTIFACTS) / (std::string("tray-icon-on-") + bar.name + ".png");
  int visible = 0;
  deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    visible = tavrin::e2e::visible_pixels(shot, *icon, bar.rgb);
    if (visible >= 40) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(visible, 40) << "the icon cannot be seen on the " << bar.name << " bar: " << shot;

  const std::string centre =
      std::to_string(icon->x + icon->width / 2) + " " + std::to_string(icon->y + icon->height / 2);
  for (const char* button : {"1", "3"}) {
    SCOPED_TRACE(std::string("button ") + button);
    ASSERT_EQ(std::system(("xdotool mousemove " + centre + " click " + button).c_str()), 0);
    EXPECT_EQ(e2e::shown_menu(TrayPanel::kProgram),
              json::parse(R"(["打开 Tavrin", "刷新", "检查更新", "退出"])"));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_EQ(e2e::shown_menu(TrayPanel::kProgram, true), json::array())
        << "the menu did not close";
  }
}

INSTANTIATE_TEST_SUITE_P(Bars, TrayInPanel,
                         ::testing::Values(PanelCase{"black", "black", {0, 0, 0}},
                                           PanelCase{"white", "white", {255, 255, 255}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The About item of the application menu, activated as a desktop's menu bar does; answers the
// dialog's report.
std::optional<json> open_about(ProgramRun& program) {
  const json main = e2e::wait_window(program, "main", [](const json& w) {
    return w.value("visible", false) && w.value("focused", false);
  });
  const std::uint64_t xid = main.value("xid", std::uint64_t{0});
  const std::string service = x_property(xid, "_GTK_UNIQUE_BUS_NAME");
  const json bar = e2e::gtk_menu_tree(service, x_property(xid, "_GTK_MENUBAR_OBJECT_PATH"));
  const json app = bar.is_array() ? item_with_id(bar, "app") : json();
  const json items = app.is_object() ? app.value("items", json::array()) : json::array();
  const auto about = std::find_if(items.begin(), items.end(), [](const json& item) {
    return item.value("label", "") == "关于 Tavrin";
  });
  if (about == items.end()) {
    ADD_FAILURE() << "no About item in the application menu: " << bar.dump();
    return std::nullopt;
  }
  const std::string action = about->value("action", "");
  EXPECT_TRUE(action.starts_with("app.")) << about->dump();
  EXPECT_TRUE(e2e::gtk_activate(service, x_property(xid, "_GTK_APPLICATION_OBJECT_PATH"),
                                action.substr(4).c_str(),
                                g_variant_new_int32(about->value("target", -1))));
  auto shown = program.wait_report("dialog", 30s);
  EXPECT_TRUE(shown) << "no dialog came up";
  return shown;
}

// The dialog `id` as it is now, after the window manager placed it.
json dialog_now(ProgramRun& program, int id) {
  auto now = program.ask({{"dialogs", true}}, "dialogs");
  if (now)
    for (const auto& d : now->value("dialogs", json::array()))
      if (d.value("id", 0) == id) return d;
  ADD_FAILURE() << "the dialog " << id << " is not on screen";
  return json::object();
}

// The biggest image of a dialog, its logo: {"at": centre, "size": logical size}.
json logo_of(const json& dialog) {
  json logo;
  int biggest = 0;
  for (const auto& image : dialog.value("images", json::array())) {
    const int width = image.at("size").at(0).get<int>();
    if (width > biggest) {
      biggest = width;
      logo = image;
    }
  }
  return logo;
}

class AboutDialog : public TrayClicks {};

// On a 1280 x 800 screen (a test of its own) under openbox: the whole dialog lies on the screen,
// its logo is of a usual size, and a click on its Close button, which is on the screen too,
// closes it.
TEST_F(AboutDialog, OnASmallScreenFitsAndClosesOnAClickOfClose) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  e2e::WindowManager wm(root.path() / "wm-ready");
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kStandIn}});
  ASSERT_TRUE(program.wait_report("ready"));
  auto screen = program.ask({{"windows", true}}, "windows");
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->value("screen", json()), (json{1280, 800})) << "not the screen of this test";

  auto shown = open_about(program);
  ASSERT_TRUE(shown);
  const int id = shown->value("id", 0);
  const json dialog = dialog_now(program, id);
  const json frame = dialog.value("frame", json::array({-1, -1, 0, 0}));
  const int x = frame.at(0), y = frame.at(1), w = frame.at(2), h = frame.at(3);
  EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1280 && y + h <= 800)
      << "the dialog runs off the screen: " << dialog.dump();
  const json logo = logo_of(dialog);
  ASSERT_TRUE(logo.is_object()) << "no logo: " << dialog.dump();
  EXPECT_LE(logo.at("size").at(0).get<int>(), 128) << logo.dump();
  EXPECT_LE(logo.at("size").at(1).get<int>(), 128) << logo.dump();

  const json buttons = dialog.value("buttons", json::array());
  const auto close = std::find_if(buttons.begin(), buttons.end(),
                                  [](const json& b) { return b.value("label", "") == "_Close"; });
  ASSERT_NE(close, buttons.end()) << "no Close button: " << dialog.dump();
  const int cx = close->at("at").at(0), cy = close->at("at").at(1);
  ASSERT_TRUE(cx >= 0 && cy >= 0 && cx < 1280 && cy < 800)
      << "Close lies off the screen at " << cx << ", " << cy;
  e2e::run_command("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) +
                   " click 1");
  EXPECT_TRUE(program.wait_report_if(
      "dialog-gone", [id](const json& r) { return r.value("id", 0) == id; }, 30s))
      << "the dialog is still open";
  EXPECT_EQ(window_report(program, "main").value("visible", false), true);
}

// The logo as the display shows it at GDK_SCALE=2: 128 logical pixels drawn from the large icon at
// 256 device pixels, as sharp as the icon at that size and unlike a 128-pixel image blown up.
TEST_F(AboutDialog, AtScaleTwoTheLogoIsDrawnSharpFromTheLargeIcon) {
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  e2e::WindowManager wm(root.path() / "wm-ready");
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ProgramRun program(root.path(), {{"TAVRIN_E2E_HOST", kStandIn}, {"GDK_SCALE", "2"}});
  ASSERT_TRUE(program.wait_report("ready"));
  auto shown = open_about(program);
  ASSERT_TRUE(shown);
  const int id = shown->value("id", 0);
  const json dialog = dialog_now(program, id);
  ASSERT_EQ(dialog.value("scale", 0), 2);
  const json logo = logo_of(dialog);
  ASSERT_TRUE(logo.is_object()) << "no logo: " << dialog.dump();
  ASSERT_EQ(logo.at("size"), (json{128, 128})) << dialog.dump();

  const fs::path file = fs::path(TAVRIN_E2E_ARTIFACTS) / "about-dialog-at-scale-2.png";
  auto saved = program.ask({{"shot", file.string()}, {"dialog", id}}, "shot");
  ASSERT_TRUE(saved && saved->value("ok", false)) << "no screenshot of the dialog";
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), &error);
  ASSERT_TRUE(shot) << (error ? error->message : "");
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(TAVRIN_ICON, &error);
  ASSERT_TRUE(icon) << (error ? error->message : "");

  // The logo's top left corner in the screenshot's device pixels.
  const json origin = dialog.at("origin");
  const int left = (logo.at("at").at(0).get<int>() - origin.at(0).get<int>() - 64) * 2;
  const int top = (logo.at("at").at(1).get<int>() - origin.at(1).get<int>() - 64) * 2;
  ASSERT_TRUE(left >= 2 && top >= 2 && left + 258 <= gdk_pixbuf_get_width(shot) &&
              top + 258 <= gdk_pixbuf_get_height(shot))
      << "the logo lies outside the dialog's pixels";
  auto pixel = [](GdkPixbuf* p, int x, int y) {
    return gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
           x * gdk_pixbuf_get_n_channels(p);
  };
  // The icon at 256 pixels over the dialog's background, where its corners are clear.
  const guchar* corner = pixel(shot, left, top);
  const guint32 background = (corner[0] << 16) | (corner[1] << 8) | corner[2];
  auto over_background = [&](GdkPixbuf* image) {
    GdkPixbuf* flat = gdk_pixbuf_composite_color_simple(image, 256, 256, GDK_INTERP_BILINEAR, 255,
                                                        256, background, background);
    g_object_unref(image);
    return flat;
  };
  GdkPixbuf* sharp = over_background(gdk_pixbuf_scale_simple(icon, 256, 256, GDK_INTERP_BILINEAR));
  GdkPixbuf* small = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_BILINEAR);
  GdkPixbuf* blown_up =
      over_background(gdk_pixbuf_scale_simple(small, 256, 256, GDK_INTERP_BILINEAR));
  g_object_unref(small);
  // The mean difference per channel from a reference inside the icon's tile, clear of the
  // shadow a theme may draw around it, at the best of a few offsets around the expected corner.
  constexpr int kInside = 40;
  constexpr int kCount = (256 - 2 * kInside) * (256 - 2 * kInside) * 3;
  auto difference = [&](GdkPixbuf* reference) {
    double best = 255;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        double sum = 0;
        for (int y = kInside; y < 256 - kInside; ++y)
          for (int x = kInside; x < 256 - kInside; ++x) {
            const guchar* a = pixel(shot, left + dx + x, top + dy + y);
            const guchar* b = pixel(reference, x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
          }
        best = std::min(best, sum / kCount);
      }
    return best;
  };
  const double from_sharp = difference(sharp);
  const double from_blown_up = difference(blown_up);
  EXPECT_LT(from_sharp, 2.0) << "the logo is not the icon at 256 pixels: " << file;
  EXPECT_LT(from_sharp * 2, from_blown_up) << "the logo is as blurred as a small image blown up";
  for (GdkPixbuf* p : {shot, icon, sharp, blown_up}) g_object_unref(p);
}

}  // namespace
