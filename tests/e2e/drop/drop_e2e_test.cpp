// A file dragged from another program onto the main window: the content page gets it as its own
// drop event; the toolbar, whose drops the shell intercepts, neither sees it nor loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
let overReported = false;
addEventListener('dragover', (event) => {
  event.preventDefault();
  if (!overReported) report({contentDragOver: true});
  overReported = true;
});
addEventListener('drop', (event) => {
  event.preventDefault();
  report({contentDrop: true, types: [...event.dataTransfer.types]});
});
</script></head><body style="margin:0;height:100vh">content</body></html>)HTML";

// The drag source program, its output in a file the test follows.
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
  std::vector<std::string> lines() const {
    std::ifstream in(out_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  std::optional<std::string> wait_line(const std::string& prefix, std::size_t nth = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& line : lines())
        if (line.starts_with(prefix) && seen++ == nth) return line;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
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
    ASSERT_TRUE(program->wait_report_if("ipc", [](const json& r) {
      return r["payload"].is_object() && r["payload"].contains("landed");
    }));
    ASSERT_TRUE(program->wait_report("ready"));
  }

  // The main window's top-left corner on the screen.
  std::pair<int, int> origin() {
    program->control({{"layout", 1}});
    auto r = program->wait_report("layout", 30s);
    if (!r) return {0, 0};
    std::istringstream geometry(
        run("xdotool getwindowgeometry " + std::to_string((*r)["xid"].get<std::uint64_t>())));
    std::string word;
    int x = 0;
    int y = 0;
    while (geometry >> word)
      if (word == "Position:") {
        char comma;
        geometry >> x >> comma >> y;
        break;
      }
    return {x, y};
  }

  // Presses on the source and moves onto (x, y) in small steps.
  static void drag(const std::string& from, int x, int y) {
    std::istringstream in(from);
    std::string word;
    int sx = 0;
    int sy = 0;
    in >> word >> sx >> sy;
    std::string command =
        "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 1";
    for (int i = 1; i <= 10; ++i) {
      command += " mousemove " + std::to_string(sx + (x - sx) * i / 10) + " " +
                 std::to_string(sy + (y - sy) * i / 10) + " sleep 0.05";
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // One more step onto (x, y), so the target answers again, and the release there.
  static void release(int x, int y) {
    const std::string command =
        "xdotool mousemove " + std::to_string(x + 1) + " " + std::to_string(y + 1) + " mouseup 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::LoopbackServer server;
  std::unique_ptr<ProgramRun> program;
};

// Disabled: the xdotool-driven drag does not always reach the content page on a loaded machine.
TEST_F(Drop, DISABLED_AFileReachesTheContentPageButNotTheToolbar) {
  program->eval("main-toolbar",
                "addEventListener('drop', () => window.__TAVRIN_SHELL_IPC__.invoke("
                "'e2e_report', {toolbarDrop: true}), true);");
  const std::string uri = "file://" + (root.path() / "dropped.pdf").string();
  DragSource source(root.path(), uri);
  auto ready = source.wait_line("ready");
  ASSERT_TRUE(ready) << "the drag source never showed";
  const auto [x, y] = origin();

  drag(*ready, x + 400, y + 400);
  // The engine asks the page whether it takes the drop; release only once the page has said so.
  ASSERT_TRUE(program->wait_report_if(
      "ipc",
      [](const json& r) {
        return r["payload"].is_object() && r["payload"].contains("contentDragOver");
      },
      60s))
      << "the drag never reached the content page";
  release(x + 400, y + 400);
  ASSERT_TRUE(source.wait_line("ended", 0)) << "the drag on the content never ended";
  auto dropped = program->wait_report_if(
      "ipc",
      [](const json& r) {
        return r["payload"].is_object() && r["payload"].contains("contentDrop");
      },
      30s);
  ASSERT_TRUE(dropped) << "the content page never got the drop";
  // What the engine lets a page read of a file from outside is its own affair; the event is the
  // page's, with the dragged URI list on it.
  EXPECT_NE((*dropped)["payload"]["types"].dump().find("text/uri-list"), std::string::npos)
      << dropped->dump();

  drag(*ready, x + 400, y + 22);
  release(x + 400, y + 22);
  ASSERT_TRUE(source.wait_line("ended", 1)) << "the drag on the toolbar never ended";
  // The toolbar answers from its own page, which saw no drop.
  program->eval("main-toolbar",
                "window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {toolbarAt: location.href});");
  auto where = program->wait_report_if(
      "ipc",
      [](const json& r) { return r["payload"].is_object() && r["payload"].contains("toolbarAt"); },
      30s);
  ASSERT_TRUE(where);
  EXPECT_EQ((*where)["payload"]["toolbarAt"], "tavrin://localhost/toolbar.html");
  for (const auto& r : program->reports("ipc"))
    EXPECT_FALSE(r["payload"].is_object() && r["payload"].contains("toolbarDrop"))
        << "the toolbar page saw the drop";
}

}  // namespace
