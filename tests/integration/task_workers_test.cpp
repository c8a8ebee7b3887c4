// Task commands that wait (an open panel, a hung Zotero) hold no worker of the run time: with the
// task pool at two workers and three such waits under way, a read with an unknown token is still
// answered while all three are waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "fixtures/zotero/fake_zotero.hpp"
#include "platform/dialogs.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::desktop_shell {
namespace {

using namespace std::chrono_literals;
using platform::InvokeBody;
using platform::InvokeReply;
using platform::headless::HeadlessApp;

// Panels that stay open until the test closes them all; every one answers "cancelled".
class HeldPanels final : public platform::Dialogs {
 public:
  platform::Result<std::optional<std::vector<platform::ChosenLocation>>> pick_files(
      const platform::PickFilesRequest&) override {
    hold();
    // A successful result around an empty optional: the user cancelled, which is not an error.
    return std::optional<std::vector<platform::ChosenLocation>>();
  }
  platform::Result<std::optional<platform::ChosenLocation>> pick_folder(
      const platform::PickFolderRequest&) override {
    hold();
    return std::optional<platform::ChosenLocation>();
  }
  platform::Result<std::optional<platform::ChosenLocation>> pick_save_target(
      const platform::SaveRequest&) override {
    hold();
    return std::optional<platform::ChosenLocation>();
  }
  // Returns at once and is not counted, so a message cannot upset the number wait_open() looks
  // for.
  platform::Status show_message(const platform::MessageRequest&) override { return {}; }

  // Waits until exactly `n` panels are open at the same time and returns false after 30 seconds.
  // One panel too many also fails to match.
  bool wait_open(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return open_ == n; });
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    // Stays set, so a panel asked for after this returns immediately. It is changed under the lock
    // so that a panel about to wait cannot miss it.
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // Counts the panel before waiting, so wait_open() sees it. The wait releases the mutex, which
  // lets further panels enter and close_all() get in.
  void hold() {
    std::unique_lock lock(mutex_);
    ++open_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_; });
    --open_;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_ = 0;
  bool closed_ = false;
};

InvokeBody json(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }

// Polls without blocking. The future must not have been read yet, since get() leaves it invalid.
bool ready(const std::future<InvokeReply>& reply) {
  return reply.wait_for(0s) == std::future_status::ready;
}

TEST(TaskWorkers, AnUnknownTokenIsAnsweredWhileEveryWorkerWouldBeWaiting) {
  tavrin::testing::FakeZotero zotero;
  ASSERT_TRUE(zotero.start());
  // This wait ends by itself after three seconds and is not released by close_all(). The unknown
  // token has to be answered within that time for the check on the three waits to hold.
  zotero.script("/connector/ping", {.delay_before_head = 3s});
  auto panels = std::make_shared<HeldPanels>();
  auto runtime = std::make_shared<platform::Runtime>(2, 16);

  override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
  tavrin::testing::TempFolder temp;
  Program program = make_program(tavrin::testing::shared_app_context());
  auto launched = platform::headless::launch(
      program.config, program.handlers, tavrin::testing::test_process(),
      {tavrin::testing::user_paths_in(temp.path()), runtime, [&](HeadlessApp& app) {
         // Registered under the interface type, because that is the type the state is looked up
         // by; under HeldPanels it would not be found.
         app.manage<platform::Dialogs>(panels);
         app.manage(
             std::make_shared<zotero::ZoteroEndpoint>(zotero::ZoteroEndpoint::at(zotero.origin())));
       }});
  ASSERT_FALSE(launched.exit_code) << launched.fatal;
  HeadlessApp& app = *launched.app;
  ASSERT_TRUE(app.headless_webview(kMainContentLabel)->navigate("https://tavrin.test/papers"));

  // Workers plus one waits: two open panels and a Zotero that does not answer.
  auto pick = app.invoke(kMainContentLabel, "select_local_pdfs_v2",
                         json(R"({"selectionKind":"files","maxFiles":3,"maxFileBytes":9})"));
  auto save = app.invoke(kMainContentLabel, "begin_native_save", json(R"({"suggestedName":"a"})"));
  auto status = app.invoke(kMainContentLabel, "get_zotero_status", json("{}"));
  // Both panels and the ping must be under way before the read is sent, or the read might be
  // answered while a worker was still free.
  ASSERT_TRUE(panels->wait_open(2));
  ASSERT_TRUE(app.pump_until([&] { return zotero.count("/connector/ping") == 1; }));

  auto read = app.invoke(kMainContentLabel, "read_selected_local_file", json(R"({"token":"x"})"));
  EXPECT_TRUE(app.pump_until([&] { return ready(read); }, 10s));
  // Checked right after the answer arrives: it only counts if none of the three waits has
  // finished.
  EXPECT_FALSE(ready(pick) || ready(save) || ready(status)) << "the waits ended first";
  ASSERT_TRUE(ready(read));
  const InvokeReply answer = read.get();
  EXPECT_EQ(answer.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(answer.data, "本地文件授权已失效，请重新选择。");

  panels->close_all();
  for (auto* reply : {&pick, &save, &status}) {
    // The replies need the main thread to be pumped, so each is pumped until ready before it is
    // read below.
    EXPECT_TRUE(app.pump_until([&] { return ready(*reply); }, 30s));
  }
  // A cancelled choice of files is an empty list without an issue, whereas a cancelled save is
  // null.
  EXPECT_EQ(pick.get().data, R"({"files":[],"issue":null})");
  EXPECT_EQ(save.get().data, "null");
  // Drops the app while the fake server, the panels and the folder it uses still exist, and before
  // the global host settings are put back.
  launched = {};
  override_host_settings_for_tests(HostSettings::from_build());
}

}  // namespace
}  // namespace tavrin::desktop_shell
