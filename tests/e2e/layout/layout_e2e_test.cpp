// The main window's two web views follow every size the window takes under a real window manager:
// maximised, restored, resized to random sizes and asked to go below its minimum. Checked by the
// views' allocations as GTK made them and by the pixels the display shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/screenshots.hpp"
#include "e2e/harness/window_manager.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::PixelProbe;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::Rgb;
using tavrin::e2e::WindowManager;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kToolbarHeight = 44;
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

// Where each view should show its colour in a window of w x h.
std::vector<PixelProbe> probes_for(int w, int h) {
  return {{2, 2, kToolbarColour, "toolbar"},
          {w / 2, kToolbarHeight / 2, kToolbarColour, "toolbar"},
          {w - 3, kToolbarHeight - 1, kToolbarColour, "toolbar"},
          {w - 3, kToolbarHeight, kContentColour, "content"},
          {2, kToolbarHeight + 2, kContentColour, "content"},
          {w / 2, h / 2, kContentColour, "content"},
          {w - 3, h - 3, kContentColour, "content"},
          {2, h - 3, kContentColour, "content"}};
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

  // Waits until the window's size satisfies `done` and stays the same across two reports, then
  // until the views are laid out for it and the display shows them so.
  void settle(const std::string& step, const std::function<bool(const json&)>& done) {
    SCOPED_TRACE(step);
    json last;
    json previous;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      previous = std::exchange(last, program->layout());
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
    const auto failed = tavrin::e2e::wait_for_pixels(
        *program, root.path() / ("shot-" + std::to_string(++shots_) + ".png"), probes_for(w, h),
        deadline, [&](const json& shot) { return shot.value("size", json()) == last["size"]; });
    EXPECT_EQ(failed, "") << "size " << w << "x" << h;
    size = last["size"];
  }

  // Resizes the window so that its content area becomes w x h: the window draws its own frame
  // around that area.
  void resize_to(int w, int h) {
    const json r = program->layout();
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
  int shots_ = 0;
};

TEST_F(Layout, TheViewsFollowEverySizeOfTheWindow) {
  settle("at start", [](const json& r) { return r.value("size", json()) == json{1280, 860}; });
  const json restored = size;

  program->control({{"window", "toggle-maximize"}});
  settle("maximised", [&](const json& r) {
    return r.value("maximized", json()) == true && r.value("size", json()) != restored;
  });

  program->control({{"window", "toggle-maximize"}});
  settle("restored", [&](const json& r) {
    return r.value("maximized", json()) == false && r.value("size", json()) == restored;
  });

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
             return r.value("size", json()) == json{w, h};
           });
  }

  resize_to(700, 30);
  settle("below the minimum", [](const json& r) {
    return r.value("size", json()) == json{960, 640};
  });
}

}  // namespace
