// The main window's two web views follow every size the window takes under a real window manager:
// maximised, restored, resized to random sizes and asked to go below its minimum. Checked by the
// views' allocations as GTK made them and by the pixels the display shows.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/window_manager.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::WindowManager;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kToolbarHeight = 44;
struct Rgb {
  int r, g, b;
};
constexpr Rgb kContentColour{0x2e, 0x7d, 0x32};
constexpr Rgb kToolbarColour{0xd8, 0x1b, 0x60};

// The web application's stand-in: one page, green from edge to edge.
bool serve_green_page(tavrin::e2e::LoopbackServer& server) {
  server.http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<!doctype html><html style='margin:0;height:100%;background:#2e7d32'>"
        "<body style='margin:0;height:100%;background:#2e7d32'></body></html>",
        "text/html");
  });
  return server.start(3001);
}

json expected_toolbar(int w, int h) { return {0, 0, w, std::min(h, kToolbarHeight)}; }
json expected_content(int w, int h) {
  return {0, std::min(h, kToolbarHeight), w, std::max(h - kToolbarHeight, 0)};
}

bool layout_matches(const json& r) {
  if (!r.contains("size") || !r.contains("main-toolbar") || !r.contains("main-content"))
    return false;
  const int w = r["size"][0];
  const int h = r["size"][1];
  return r["main-toolbar"] == expected_toolbar(w, h) && r["main-content"] == expected_content(w, h);
}

// The pixel probes that fail, as text; empty when every probe shows the view it should.
std::string failed_probes(const std::string& file, int w, int h) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    std::string text = error ? error->message : "no screenshot";
    g_clear_error(&error);
    return text;
  }
  std::string failed;
  auto probe = [&](int x, int y, Rgb want, const char* what) {
    if (x >= gdk_pixbuf_get_width(pixbuf) || y >= gdk_pixbuf_get_height(pixbuf)) {
      failed += std::string(what) + " probe outside the screenshot; ";
      return;
    }
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    if (std::abs(p[0] - want.r) > 8 || std::abs(p[1] - want.g) > 8 || std::abs(p[2] - want.b) > 8)
      failed += std::string(what) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                ") is " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                std::to_string(p[2]) + "; ";
  };
  probe(2, 2, kToolbarColour, "toolbar");
  probe(w / 2, kToolbarHeight / 2, kToolbarColour, "toolbar");
  probe(w - 3, kToolbarHeight - 1, kToolbarColour, "toolbar");
  probe(w - 3, kToolbarHeight, kContentColour, "content");
  probe(2, kToolbarHeight + 2, kContentColour, "content");
  probe(w / 2, h / 2, kContentColour, "content");
  probe(w - 3, h - 3, kContentColour, "content");
  probe(2, h - 3, kContentColour, "content");
  g_object_unref(pixbuf);
  return failed;
}

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serve_green_page(stand_in)) << "port 3001 is taken";
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    program = std::make_unique<ProgramRun>(root.path(),
                                           std::vector<std::pair<std::string, std::string>>{
                                               {"TAVRIN_E2E_HOST", "http://localhost:3001"}});
    ASSERT_TRUE(program->wait_report("ready")) << "the program never reported its window";
    // Paint the toolbar in a colour of its own, over whatever its page shows.
    program->eval("main-toolbar",
                  "{const d = document.createElement('div'); d.style.cssText = "
                  "'position:fixed;inset:0;background:#d81b60;z-index:2147483647';"
                  "document.documentElement.appendChild(d);}");
  }

  json layout(bool screenshot = false) {
    const int tag = ++tag_;
    json line{{"layout", tag}};
    if (screenshot) line["screenshot"] = (root.path() / ("shot-" + std::to_string(tag) + ".png"));
    program->control(line);
    auto r = program->wait_report_if(
        "layout", [&](const json& j) { return j["tag"] == tag; }, 30s);
    return r ? *r : json{};
  }

  // Waits until the window's size satisfies `done` and stays the same across two reports, then
  // until the views are laid out for it and the display shows them so.
  void settle(const std::string& step, const std::function<bool(const json&)>& done) {
    SCOPED_TRACE(step);
    json last;
    json previous;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      previous = std::exchange(last, layout());
      if (last.contains("size") && previous.contains("size") && last["size"] == previous["size"] &&
          done(last) && layout_matches(last))
        break;
      std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(done(last)) << "the window never took the size asked for: " << last.dump();
    ASSERT_TRUE(layout_matches(last))
        << "the views are not laid out for the window: " << last.dump();
    const int w = last["size"][0];
    const int h = last["size"][1];
    std::string failed = "no screenshot";
    while (std::chrono::steady_clock::now() < deadline) {
      auto shot = layout(true);
      if (shot.contains("screenshot") && shot["size"] == last["size"]) {
        failed = failed_probes(shot["screenshot"], w, h);
        if (failed.empty()) break;
      }
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(failed, "") << "size " << w << "x" << h;
    size = last["size"];
  }

  // Resizes the window so that its content area becomes w x h: the window draws its own frame
  // around that area.
  void resize_to(int w, int h) {
    const json r = layout();
    ASSERT_TRUE(r.contains("outer") && r.contains("size")) << r.dump();
    const int frame_w = r["outer"][0].get<int>() - r["size"][0].get<int>();
    const int frame_h = r["outer"][1].get<int>() - r["size"][1].get<int>();
    const std::string command = "xdotool windowsize " +
                                std::to_string(r.value("xid", std::uint64_t{0})) + " " +
                                std::to_string(w + frame_w) + " " + std::to_string(h + frame_h);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::LoopbackServer stand_in;
  WindowManager wm{root.path() / "wm-ready"};
  std::unique_ptr<ProgramRun> program;
  json size;
  int tag_ = 0;
};

TEST_F(Layout, TheViewsFollowEverySizeOfTheWindow) {
  settle("at start", [](const json& r) { return r["size"] == json{1280, 860}; });
  const json restored = size;

  program->control({{"window", "toggle-maximize"}});
  settle("maximised",
         [&](const json& r) { return r["maximized"] == true && r["size"] != restored; });

  program->control({{"window", "toggle-maximize"}});
  settle("restored",
         [&](const json& r) { return r["maximized"] == false && r["size"] == restored; });

  std::random_device device;
  const auto seed = device();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> width(960, 1800);
  std::uniform_int_distribution<int> height(640, 1100);
  for (int i = 0; i < 5; ++i) {
    const int w = width(random);
    const int h = height(random);
    resize_to(w, h);
    settle("resized to " + std::to_string(w) + "x" + std::to_string(h) + " (seed " +
               std::to_string(seed) + ")",
           [&](const json& r) {
             return r["size"] == json{w, h};
           });
  }

  resize_to(700, 30);
  settle("below the minimum", [](const json& r) { return r["size"] == json{960, 640}; });
}

}  // namespace
