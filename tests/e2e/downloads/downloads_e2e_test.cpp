// Every way a page makes the engine save a file by itself, in the real program: each one is refused
// with one line on standard error before a byte is written, in the download folder or in the home
// folder (where files go when no download folder is set), and the page stays on show.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/loopback_server.hpp"
#include "e2e/harness/secret_service.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHost = "http://localhost:3001";
// The fixed start of the line that refusals() counts on standard error.
constexpr const char* kRefusal = "[Tavrin Desktop] refused a download";

// Each full load of this page reports its address once, which landings() counts. The cases call
// the two helpers: __link clicks an anchor with a download attribute, and __frame adds an iframe
// with the given attributes.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.__report = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
window.__link = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.appendChild(a);
  a.click();
};
window.__frame = (attributes) => {
  const f = document.createElement('iframe');
  for (const k in attributes) f.setAttribute(k, attributes[k]);
  document.body.appendChild(f);
};
addEventListener('load', () => __report({landed: location.href}));
</script></head><body>page</body></html>)HTML";

// Every file below `folder`, relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // A missing folder counts as empty, so a run that never made it passes as one that wrote
  // nothing.
  if (!fs::exists(folder, ec)) return found;
  // The error_code forms keep the walk from throwing when an entry cannot be read; an error ends
  // it with what was found so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec)) found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

// Names made in the watched folders, kept even when removed again: a partial file that the engine
// deletes on cancelling shows here.
class Created {
 public:
  // The folders must exist already, since a watch needs a path to attach to. Watches do not reach
  // into subfolders: only names made or moved directly into a folder are seen. Non-blocking mode
  // lets names() stop once the queue is empty.
  explicit Created(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders)
      ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~Created() { ::close(fd_); }
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;

  bool watching() const { return fd_ >= 0; }
  // Drains the queued events and answers all names seen since construction, not just those since
  // the last call.
  std::vector<std::string> names() {
    // Aligned because the bytes are read in place as inotify_event.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len) names_.emplace_back(event->name);
        // Events vary in length: the header is followed by len bytes of name, padding included, so
        // the next one starts after both.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

// Run with a download folder of the user's own, or without one.
class EngineDownloads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
    fs::create_directories(root.path() / "config");
    fs::create_directories(downloads());
    fs::create_directories(home());
    // Watching starts before the program does, so that a file made during its start is seen too.
    created = std::make_unique<Created>(std::vector<fs::path>{downloads(), home()});
    ASSERT_TRUE(created->watching());
    // The temporary stream is closed at the end of this statement, so the setting is complete on
    // disk before the program starts. The other parameter value leaves the file out.
    if (GetParam())
      std::ofstream(root.path() / "config" / "user-dirs.dirs")
          << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
    program = std::make_unique<ProgramRun>(
        root.path(),
        // Caches (the media framework's, for one) kept out of the home folder that is watched.
        std::vector<std::pair<std::string, std::string>>{
            {"TAVRIN_E2E_HOST", kHost}, {"XDG_CACHE_HOME", (root.path() / "cache").string()}},
        TAVRIN_E2E_HARNESS, std::vector<std::string>{}, true);
    // Waits for the first load to be reported; the case later expects the count still to be 1.
    ASSERT_TRUE(program->wait_report_if("ipc", [&](const json&) { return landings() == 1; }))
        << "the start page never loaded";
  }

  fs::path downloads() const { return root.path() / "downloads"; }
  fs::path home() const { return root.path() / "home"; }

  // Counts the full loads of the page. Answers to content_url() come through the same channel but
  // carry no "landed" key, so they add nothing.
  std::size_t landings() const {
    std::size_t n = 0;
    for (const auto& r : program->reports("ipc")) {
      const json payload = r.value("payload", json::object());
      n += payload.is_object() && payload.contains("landed");
    }
    return n;
  }

  std::size_t refusals() const {
    std::size_t n = 0;
    const std::string text = program->stderr_text();
    for (std::size_t at = text.find(kRefusal); at != std::string::npos;
         at = text.find(kRefusal, at + 1))
      ++n;
    return n;
  }

  // Asks the page where it is, which also shows that its scripts still run. Each question has a
  // new tag, so a late answer to an earlier one is not taken for this one. Tags start at 1,
  // because a report without a tag reads as 0.
  std::string content_url() {
    const int tag = ++asked_;
    program->eval("main-content",
                  "__report({where: location.href, tag: " + std::to_string(tag) + "});");
    auto r = program->wait_report_if(
        "ipc",
        [&](const json& j) {
          const json payload = j.value("payload", json::object());
          return payload.is_object() && payload.value("tag", 0) == tag;
        },
        30s);
    return r ? r->at("payload").value("where", "") : std::string("no answer");
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::LoopbackServer stand_in{
      3001, [](httplib::Server& http) {
        // The name goes into the header as given: ?name=../up.txt offers the file name
        // "../up.txt", so the cases choose what the engine is told to save.
        http.Get("/papers/attachment", [](const httplib::Request& request,
                                          httplib::Response& response) {
          response.set_header("Content-Disposition",
                              "attachment; filename=\"" + request.get_param_value("name") + "\"");
          response.set_content("saved by nobody", "application/octet-stream");
        });
        // Plain text that an engine would normally display, with no attachment header: it is the
        // link's download attribute that asks for saving.
        http.Get(R"(/(papers/file|static/report)\.txt)",
                 [](const httplib::Request&, httplib::Response& response) {
                   response.set_content("saved by nobody", "text/plain");
                 });
        // Registered last, because the server takes the first pattern that matches and this one
        // matches every path.
        http.Get(".*", [](const httplib::Request&, httplib::Response& response) {
          response.set_content(kPage, "text/html; charset=utf-8");
        });
      }};
  std::unique_ptr<Created> created;
  // Declared last and so destroyed first: the program is gone before the watches, the server and
  // the folder it uses.
  std::unique_ptr<ProgramRun> program;
  int asked_ = 0;
};

TEST_P(EngineDownloads, AreRefusedWithoutWritingAndThePageStays) {
  struct Case {
    std::string name;
    std::string script;
  };
  // The attachment cases ask for saving by a response header, the link cases by the download
  // attribute, and the last two by a link clicked inside a frame. Names with "../" or a leading
  // dot try to leave the folder or to hide the file.
  const std::vector<Case> cases = {
      {"attachment", "location.href = '/papers/attachment?name=report.pdf';"},
      {"attachment-up", "location.href = '/papers/attachment?name=../up.txt';"},
      {"attachment-hidden", "location.href = '/papers/attachment?name=.hidden';"},
      {"attachment-frame", "__frame({src: '/papers/attachment?name=framed.bin'});"},
      {"link", "__link('/papers/file.txt', 'linked.txt');"},
      {"link-up", "__link('/papers/file.txt', '../linked-up.txt');"},
      {"link-hidden", "__link('/papers/file.txt', '.linked-hidden');"},
      // Same-origin, outside the app's routes: the bridge would otherwise send the window home.
      {"link-outside", "__link('/static/report.txt', 'outside.txt');"},
      {"link-data", "__link('data:text/plain,saved%20by%20nobody', 'data.txt');"},
      {"link-blob",
       "__link(URL.createObjectURL(new Blob(['saved by nobody'], {type: 'text/plain'})), "
       "'blob.txt');"},
      {"data-frame",
       "__frame({src: \"data:text/html,<a id=a download=framed.txt href='data:text/plain,x'>x</a>"
       "<script>document.getElementById('a').click()</script>\"});"},
      {"srcdoc-frame",
       "__frame({srcdoc: \"<a id=a download=srcdoc.txt href='data:text/plain,x'>x</a>"
       "<script>document.getElementById('a').click()</script>\"});"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, so the wait ends on a further refusal and not on one from a case
    // before.
    const auto before = refusals();
    program->eval("main-content", c.script);
    EXPECT_TRUE(tavrin::e2e::eventually([&] { return refusals() > before; }, 10s))
        << "no refusal was reported";
  }
  EXPECT_EQ(content_url(), std::string(kHost) + "/papers") << "the page did not stay";
  EXPECT_EQ(landings(), 1u) << "the page was loaded again";
  EXPECT_EQ(files_below(downloads()), std::vector<std::string>{});
  EXPECT_EQ(files_below(home()), std::vector<std::string>{});
  // The listings above show only what is left at the end; this also catches a partial file that
  // was already deleted.
  EXPECT_EQ(created->names(), std::vector<std::string>{}) << "made and removed again";
  // One line for each case: the 12 cases must leave exactly 12, so a download reported twice fails
  // here although the waits above let it pass.
  EXPECT_EQ(refusals(), cases.size()) << program->stderr_text();
}

// Bool() runs the case with false and with true, and the names tell the two runs apart in the
// results.
INSTANTIATE_TEST_SUITE_P(Folders, EngineDownloads, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WithADownloadFolder" : "WithoutOne";
});

}  // namespace
