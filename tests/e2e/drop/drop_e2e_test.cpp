// A file dragged from another program onto the main window: the content page gets it as its own
// drop event; the toolbar, whose drops the shell intercepts, neither sees it nor loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
const report = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
addEventListener('load', () => report({landed: location.href}));
addEventListener('dragover', (event) => {
  event.preventDefault();
  report({contentDragOver: true});
});
addEventListener('drop', (event) => {
  event.preventDefault();
  report({contentDrop: true, types: [...event.dataTransfer.types]});
});
</script></head><body style="margin:0;height:100vh">content</body></html>)HTML";

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The drag source program (drag_source.c), its output in a file the test follows.
class DragSource {
 public:
  DragSource(const fs::path& root, const std::string& uri) : out_(root / "drag-source.out") {
    const std::string command =
        std::string(TAVRIN_DRAG_SOURCE) + " '" + uri + "' > " + out_.string() + " 2>&1 & echo $!";
    FILE* p = ::popen(command.c_str(), "r");
    if (p && std::fscanf(p, "%d", &pid_) != 1) pid_ = -1;
    if (p) ::pclose(p);
  }
  ~DragSource() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  std::vector<std::string> lines() const {
    std::ifstream in(out_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // The index of the first line from the `from`th on that starts with `prefix`.
  std::optional<std::size_t> wait_line(const std::string& prefix, std::size_t from = 0,
                                       std::chrono::milliseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto all = lines();
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].starts_with(prefix)) return i;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // What the drag that began at line `begun` would do on a release now: the last action the
  // targets answered, "none" before any answered.
  std::string action_since(std::size_t begun) const {
    std::string action = "none";
    const auto all = lines();
    for (std::size_t i = begun; i < all.size(); ++i)
      if (all[i].starts_with("action ")) action = all[i].substr(7);
    return action;
  }

 private:
  fs::path out_;
  int pid_ = -1;
};

std::string run(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), p)) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

bool has_payload(const json& report, const char* key) {
  return report["payload"].is_object() && report["payload"].contains(key);
}

// Each step of a drag waits for an event, never for a while: the press for the source's window on
// the screen, the moves for the source to hold a drag, and the release for the page to have taken
// the drag and for the target's answer to have reached the source, since that answer decides
// whether a release drops.
class Drop : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    ASSERT_TRUE(server.start(3001)) << "port 3001 is taken";
    std::ofstream(root.path() / "dropped.pdf") << "%PDF-1.4\n";
    program = std::make_unique<ProgramRun>(root.path(),
                                           std::vector<std::pair<std::string, std::string>>{
                                               {"TAVRIN_E2E_HOST", "http://localhost:3001"}});
    ASSERT_TRUE(
        program->wait_report_if("ipc", [](const json& r) { return has_payload(r, "landed"); }));
    ASSERT_TRUE(program->wait_report("ready"));
    source = std::make_unique<DragSource>(root.path(),
                                          "file://" + (root.path() / "dropped.pdf").string());
    auto ready = source->wait_line("ready");
    ASSERT_TRUE(ready) << "the drag source never showed";
    std::istringstream(source->lines()[*ready].substr(6)) >> press_x >> press_y;
    origin();
  }

  // The main window's top-left corner on the screen.
  void origin() {
    const auto layout = program->layout();
    ASSERT_TRUE(layout.contains("xid")) << layout.dump();
    std::istringstream geometry(
        run("xdotool getwindowgeometry " + std::to_string(layout["xid"].get<std::uint64_t>())));
    std::string word;
    while (geometry >> word)
      if (word == "Position:") {
        char comma;
        geometry >> window_x >> comma >> window_y;
        return;
      }
    FAIL() << "no position of the main window";
  }

  // Presses on the source and moves within it until it holds a drag; answers the line it said so.
  std::optional<std::size_t> begin_drag() {
    const auto from = source->lines().size();
    xdotool("mousemove " + std::to_string(press_x) + " " + std::to_string(press_y) +
            " mousedown 1 mousemove " + std::to_string(press_x + 30) + " " +
            std::to_string(press_y + 30));
    return source->wait_line("begun", from);
  }

  // Moves the drag onto the window point (x, y) until `arrived` holds. The pointer moves on by a
  // pixel while it does not: the source passes on no motion while it waits for the target's answer
  // to the last one, and the engine tells a page of a drag only from the second motion over it.
  bool hover(int x, int y, const std::function<bool()>& arrived) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int nudge = 0; std::chrono::steady_clock::now() < deadline; ++nudge) {
      xdotool("mousemove " + std::to_string(window_x + x + nudge % 2) + " " +
              std::to_string(window_y + y));
      const auto next = std::chrono::steady_clock::now() + 500ms;
      while (std::chrono::steady_clock::now() < next) {
        if (arrived()) return true;
        std::this_thread::sleep_for(50ms);
      }
    }
    return arrived();
  }

  // Moves the drag over the content until the page has taken it (it cancels every dragover) and
  // the source knows the content would copy it, so that a release drops there.
  bool hover_content(std::size_t begun) {
    const auto overs = ipc_with("contentDragOver").size();
    return hover(400, 400, [&] {
      return ipc_with("contentDragOver").size() > overs && source->action_since(begun) == "copy";
    });
  }

  // Releases the button; answers whether the drag then ended.
  bool release() {
    const auto from = source->lines().size();
    xdotool("mouseup 1");
    return source->wait_line("ended", from).has_value();
  }

  std::vector<json> ipc_with(const char* key) const {
    std::vector<json> found;
    for (auto& r : program->reports("ipc"))
      if (has_payload(r, key)) found.push_back(r);
    return found;
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::LoopbackServer server;
  std::unique_ptr<ProgramRun> program;
  std::unique_ptr<DragSource> source;
  int press_x = 0, press_y = 0;
  int window_x = 0, window_y = 0;
};

TEST_F(Drop, AFileReachesTheContentPageButNotTheToolbar) {
  program->eval("main-toolbar",
                "addEventListener('drop', () => window.__TAVRIN_SHELL_IPC__.invoke("
                "'e2e_report', {toolbarDrop: true}), true);"
                "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {toolbarListens: true});");
  ASSERT_TRUE(program->wait_report_if(
      "ipc", [](const json& r) { return has_payload(r, "toolbarListens"); }, 30s));

  // The content page takes the file as a drop event of its own.
  auto begun = begin_drag();
  ASSERT_TRUE(begun) << "no drag began";
  ASSERT_TRUE(hover_content(*begun)) << "the content page never took the drag";
  ASSERT_TRUE(release()) << "the drag on the content never ended";
  auto dropped = program->wait_report_if(
      "ipc", [](const json& r) { return has_payload(r, "contentDrop"); }, 30s);
  ASSERT_TRUE(dropped) << "the content page never got the drop";
  // What the engine lets a page read of a file from outside is its own affair; the event is the
  // page's, with the dragged URI list on it.
  EXPECT_NE((*dropped)["payload"]["types"].dump().find("text/uri-list"), std::string::npos)
      << dropped->dump();

  // The same drag, taken by the content, is refused once it is over the toolbar.
  begun = begin_drag();
  ASSERT_TRUE(begun) << "the second drag did not begin";
  ASSERT_TRUE(hover_content(*begun)) << "the content page never took the second drag";
  ASSERT_TRUE(hover(400, 22, [&] { return source->action_since(*begun) == "none"; }))
      << "the toolbar did not refuse the drag";
  ASSERT_TRUE(release()) << "the drag on the toolbar never ended";
  // The toolbar answers from its own page, which saw no drop.
  program->eval("main-toolbar",
                "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {toolbarAt: location.href});");
  auto where = program->wait_report_if(
      "ipc", [](const json& r) { return has_payload(r, "toolbarAt"); }, 30s);
  ASSERT_TRUE(where);
  EXPECT_EQ((*where)["payload"]["toolbarAt"], "tavrin://localhost/toolbar.html");
  EXPECT_TRUE(ipc_with("toolbarDrop").empty()) << "the toolbar page saw the drop";
  EXPECT_EQ(ipc_with("contentDrop").size(), 1u) << "the refused drag dropped on the content";
}

}  // namespace
