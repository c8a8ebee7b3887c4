// The toolbar of the real program under Xvfb: what it draws (screenshots checked by pixel probes,
// kept as artefacts), window drags and the double click with openbox managing the window, and the
// native context menu on both channels. A loopback stand-in on port 3001 plays the web application.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "support_headless/headless_fixture.hpp"
#include "window_manager.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;

constexpr const char* kHost = "http://localhost:3001";

// The shell bridge turns its right clicks into the shell's context menu.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title>
<style>html, body { margin: 0; height: 100%; background: #fafafa; }</style><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report',
                                                                  { landed: location.href }));
</script></head><body></body></html>)HTML";

// Runs a program to its end; answers its exit code.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run(std::move(args));
}

// openbox on the test's display, for as long as the test needs a window manager.
class Openbox {
 public:
  Openbox() {
    std::string exe = "openbox";
    std::string flag = "--sm-disable";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    if (posix_spawnp(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Openbox() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Waits until the window manager announces itself on the root window.
  bool managing() const { return pid_ > 0 && tavrin::e2e::wait_for_window_manager(30s); }

 private:
  pid_t pid_ = -1;
};

struct Rgb {
  int r, g, b;
};

// A screenshot of the main window, read back for probing.
class Shot {
 public:
  explicit Shot(const std::string& path) {
    GError* error = nullptr;
    pixbuf_ = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (error) g_error_free(error);
  }
  ~Shot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool loaded() const { return pixbuf_ != nullptr; }
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                      x * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2]};
  }
  // Does any pixel of the box (inclusive) come within `tolerance` of `colour`?
  bool any(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (near(at(x, y), colour, tolerance)) return true;
    return false;
  }
  bool all(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (!near(at(x, y), colour, tolerance)) return false;
    return true;
  }
  // Keeps the top `height` rows as an artefact of its own.
  void save_strip(const std::string& path, int height) const {
    GdkPixbuf* strip = gdk_pixbuf_new_subpixbuf(pixbuf_, 0, 0, width(), height);
    gdk_pixbuf_save(strip, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(strip);
  }
  static bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
  }

 private:
  GdkPixbuf* pixbuf_ = nullptr;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGlyph{0x47, 0x55, 0x69};     // the toolbar's text colour
constexpr Rgb kDisabled{0xcb, 0xd5, 0xe1};  // a disabled button's glyph
constexpr Rgb kBorder{236, 236, 238};       // rgba(15, 23, 42, 0.08) over white
constexpr Rgb kGreen{0x0a, 0xbc, 0x64};
constexpr Rgb kTooltip{0x1d, 0x21, 0x29};

class Toolbar : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }

  void start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("TAVRIN_E2E_HOST", kHost);
    program = std::make_unique<ProgramRun>(root.path(), std::move(extra));
    ASSERT_TRUE(program->wait_report_if("ipc", [](const json& r) {
      return r.value("webview", "") == "main-content" && r["payload"].contains("landed");
    })) << "the stand-in's page never loaded";
    ASSERT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
  }

  // The n-th answer of a control line that reports `event`.
  json ask(const json& line, const std::string& event) {
    const std::size_t before = program->reports(event).size();
    program->control(line);
    auto found = program->wait_report_if(
        event, [&](const json&) { return program->reports(event).size() > before; }, 30s);
    EXPECT_TRUE(found) << line.dump();
    auto all = program->reports(event);
    return all.size() > before ? all[before] : json();
  }
  // The main window's size and place on the screen.
  json geometry() { return ask({{"layout", "geometry"}}, "layout"); }

  // Takes screenshots until `probe` holds for one (painting lags behind the page) or the time is
  // up; answers the probe's verdict on the last one.
  template <class Probe>
  std::string shoot_until(const std::string& name, Probe probe) {
    std::string verdict = "no screenshot";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      const std::string path = std::string(TAVRIN_E2E_ARTIFACTS) + "/" + name + ".png";
      json shot = ask({{"layout", name}, {"screenshot", path}}, "layout");
      if (!shot.contains("screenshot")) continue;
      Shot image(path);
      if (!image.loaded()) continue;
      verdict = probe(image);
      if (verdict.empty()) {
        image.save_strip(std::string(TAVRIN_E2E_ARTIFACTS) + "/" + name + "-strip.png", 44);
        return verdict;
      }
    }
    return verdict;
  }

  std::vector<json> served(const std::string& action) {
    std::vector<json> found;
    for (auto& r : program->reports("served"))
      if (r["payload"].value("action", "") == action) found.push_back(r);
    return found;
  }
  bool wait_served(const std::string& action, std::size_t count) {
    return static_cast<bool>(program->wait_report_if(
        "served", [&](const json&) { return served(action).size() >= count; }, 30s));
  }
  template <class Condition>
  json wait_geometry(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    json g;
    while (std::chrono::steady_clock::now() < deadline) {
      g = geometry();
      if (condition(g)) return g;
    }
    return g;
  }

  tavrin::e2e::LoopbackServer stand_in{
      3001, [](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kPage, "text/html; charset=utf-8");
        });
      }};
  tavrin::testing::TempFolder root;
  std::unique_ptr<ProgramRun> program;
};

// The idle toolbar: white strip with its bottom border, back and forward disabled, reload and
// the cog drawn, no update button.
std::string idle_probe(const Shot& s) {
  if (s.width() < 1280) return "the window is narrower than 1280";
  // The window's own buttons take the strip's left end, up to x 80.
  if (!s.all(80, 0, 107, 42, kWhite, 0) || !s.all(300, 0, 1100, 42, kWhite, 0))
    return "the strip is not white";
  if (!s.all(300, 43, 1100, 43, kBorder, 3)) return "no bottom border on row 43";
  if (!s.any(112, 14, 128, 30, kDisabled, 10)) return "no disabled back glyph";
  if (!s.any(140, 14, 156, 30, kDisabled, 10)) return "no disabled forward glyph";
  if (s.any(112, 14, 156, 30, kGlyph, 20)) return "back or forward drawn as enabled";
  if (!s.any(168, 14, 184, 30, kGlyph, 12)) return "no reload glyph";
  if (!s.all(133, 9, 135, 34, kWhite, 0)) return "something between back and forward";
  if (!s.any(1244, 14, 1260, 30, kGlyph, 12)) return "no settings cog at the right edge";
  if (!s.all(1265, 0, 1279, 42, kWhite, 0)) return "no 16 pixels of padding after the cog";
  if (!s.all(1200, 9, 1236, 34, kWhite, 0)) return "an update button in the idle state";
  return "";
}

TEST_F(Toolbar, DrawsTheStripAndTheUpdateDiscOnceAnUpdateIsPushed) {
  start();
  auto ready = program->reports("ready").front();
  EXPECT_EQ(ready["toolbar"], json({0, 0, 1280, 44}));
  EXPECT_EQ(shoot_until("toolbar-idle", idle_probe), "");

  program->control({{"update_state", {{"phase", "available"}, {"version", "0.2.0"}}}});
  EXPECT_EQ(shoot_until("toolbar-available",
                        [](const Shot& s) -> std::string {
                          if (!s.any(1211, 13, 1229, 30, kGreen, 4)) return "no green disc";
                          if (!s.any(1216, 15, 1224, 28, kWhite, 8)) return "no arrow on it";
                          if (!s.any(1244, 14, 1260, 30, kGlyph, 12)) return "the cog moved";
                          return "";
                        }),
            "");

  // Hovering the disc shows the tooltip over the content page, below the button.
  auto g = geometry();
  const int x = g["origin"][0].get<int>() + 1220;
  const int y = g["origin"][1].get<int>() + 21;
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
  EXPECT_EQ(shoot_until("main-window-tooltip",
                        [](const Shot& s) -> std::string {
                          // The content starts at 44; the tooltip's top is 8 below, its right
                          // edge 44 pixels right of the disc's centre.
                          if (!s.any(1230, 56, 1258, 64, kTooltip, 3)) return "no tooltip";
                          if (!s.all(1268, 56, 1279, 64, {250, 250, 250}, 2))
                            return "the tooltip reaches past its right edge";
                          return "";
                        }),
            "");
}

TEST_F(Toolbar, PressAndMotionDragTheWindowAndADoubleClickMaximises) {
  Openbox openbox;
  ASSERT_TRUE(openbox.managing()) << "openbox did not start";
  start();
  json before = geometry();
  ASSERT_TRUE(before.contains("origin"));
  const int x0 = before["origin"][0];
  const int y0 = before["origin"][1];

  // Press on the empty toolbar, wait until the press has started the drag, then move.
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x0 + 700), std::to_string(y0 + 22)}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  ASSERT_TRUE(wait_served("start-dragging", 1));
  for (int step = 0; step < 5; ++step)
    ASSERT_EQ(xdotool({"mousemove_relative", "--sync", "30", "20"}), 0);
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  json moved = wait_geometry([&](const json& g) {
    return g["origin"][0].get<int>() - x0 >= 140 && g["origin"][1].get<int>() - y0 >= 90;
  });
  EXPECT_NEAR(moved["origin"][0].get<int>() - x0, 150, 10) << moved.dump();
  EXPECT_NEAR(moved["origin"][1].get<int>() - y0, 100, 10) << moved.dump();
  EXPECT_EQ(served("start-dragging").front()["reply"], "null");

  // With no press held, start-dragging does nothing and answers null.
  program->eval("main-toolbar",
                "window.__TAVRIN_SHELL_IPC__.invoke('desktop_toolbar_action', "
                "{ action: 'start-dragging' });");
  ASSERT_TRUE(wait_served("start-dragging", 2));
  EXPECT_EQ(served("start-dragging")[1]["reply"], "null");
  EXPECT_EQ(served("start-dragging")[1]["error"], false);
  ASSERT_EQ(xdotool({"mousemove_relative", "--sync", "60", "60"}), 0);
  EXPECT_EQ(geometry()["origin"], moved["origin"]) << "the window does not follow the pointer";

  // A double click on the empty toolbar: the first press drags, the second maximises.
  const int x1 = moved["origin"][0].get<int>() + 700;
  const int y1 = moved["origin"][1].get<int>() + 22;
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x1), std::to_string(y1)}), 0);
  ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  ASSERT_TRUE(wait_served("toggle-maximize", 1));
  json maximized = wait_geometry([](const json& g) { return g["maximized"] == true; });
  EXPECT_EQ(maximized["maximized"], true) << maximized.dump();
  EXPECT_GT(maximized["size"][0].get<int>(), 1280);
  auto actions = program->reports("served");
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[actions.size() - 2]["payload"]["action"], "start-dragging");
  EXPECT_EQ(actions.back()["payload"]["action"], "toggle-maximize");
  EXPECT_EQ(geometry()["maximized"], true) << "the maximise wins over the drag";

  // A second double click brings the window back to its former size. Somewhere else: at the
  // same spot, so soon, its presses would count as the third and fourth of one click.
  const int x2 = maximized["origin"][0].get<int>() + 400;
  const int y2 = maximized["origin"][1].get<int>() + 22;
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x2), std::to_string(y2)}), 0);
  ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  json restored = wait_geometry([](const json& g) { return g["maximized"] == false; });
  std::string trail;
  for (auto& r : program->reports("served")) trail += r.dump() + "\n";

  EXPECT_EQ(restored["size"], json({1280, 860})) << restored.dump() << "\n" << trail;
}

class ContextMenu : public Toolbar, public ::testing::WithParamInterface<const char*> {};

TEST_P(ContextMenu, RightClickInTheContentPopsItUpAtThePointer) {
  const bool internal = std::string(GetParam()) == "internal";
  start({{"TAVRIN_E2E_CHANNEL", GetParam()}});
  json g = geometry();
  const int x = g["origin"][0].get<int>() + 300;
  const int y = g["origin"][1].get<int>() + 44 + 10;  // 10 pixels into the content page
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
  ASSERT_EQ(xdotool({"click", "3"}), 0);
  auto shown = program->wait_report("menu-shown", 30s);
  ASSERT_TRUE(shown) << "no menu popped up";
  EXPECT_EQ((*shown)["window"], "main");
  EXPECT_EQ((*shown)["position"], json({300, 54}));
  EXPECT_EQ((*shown)["origin"], json({300, 54})) << "the menu's corner lands at the pointer";
  std::vector<std::string> texts;
  for (const auto& item : (*shown)["items"]) texts.push_back(item["text"]);
  std::vector<std::string> expected = {"检查更新", "设置", "关于 Tavrin"};
  if (internal) expected.insert(expected.begin(), {"切换环境", "打开开发者工具（Console）"});
  EXPECT_EQ(texts, expected);
  ASSERT_EQ((*shown)["rects"].size(), expected.size());

  // A click on 设置 reaches the one menu-event handler.
  const json box = (*shown)["rects"][internal ? 3 : 1];
  const int cx = box[0].get<int>() + box[2].get<int>() / 2;
  const int cy = box[1].get<int>() + box[3].get<int>() / 2;
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)}), 0);
  ASSERT_EQ(xdotool({"click", "1"}), 0);
  auto clicked = program->wait_report("menu", 30s);
  ASSERT_TRUE(clicked) << shown->dump();
  EXPECT_EQ((*clicked)["id"], "settings") << shown->dump();
}

INSTANTIATE_TEST_SUITE_P(BothChannels, ContextMenu, ::testing::Values("public", "internal"));

}  // namespace
