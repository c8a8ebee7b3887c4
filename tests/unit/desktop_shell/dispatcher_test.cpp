/*
 * Sends calls through the dispatcher and checks which thread runs the bound routine, what the
 * reply holds and that each call is answered once. The fixture turns a call's responder into a
 * future and counts replies in a shared atomic counter. Routines bound to the catalog come in two
 * forms: plain ones that answer before dispatch returns, and coroutines that run on the app's
 * runtime. Binding has to come before the freeze.
 */
#include "desktop_shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <future>
#include <thread>

#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeBody;
using platform::InvokeReply;

class DispatcherTest : public ::testing::Test {
 protected:
  // Sends one call and counts the replies it gets.
  std::future<InvokeReply> send(const std::string& command, std::string body = "{}") {
    // Shared because the responder may be called on another thread after this function has
    // returned.
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    platform::Invoke call;
    call.command = command;
    call.body = {InvokeBody::Kind::Json, std::move(body)};
    call.caller = {"main", "main-content", "https://tavrin.test/papers"};
    auto mine = std::make_shared<std::atomic<int>>(0);
    call.responder =
        std::make_shared<platform::InvokeResponder>([this, promise, mine](InvokeReply r) {
          ++replies;
          // Only the first reply fills the promise, since setting it twice would throw. Later ones
          // still raise `replies`, so a double answer shows up in the count.
          if (mine->fetch_add(1) == 0) promise->set_value(std::move(r));
        });
    dispatch_command(*app, catalog, std::move(call));
    return future;
  }

  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
  CommandCatalog catalog;
  std::atomic<int> replies{0};
};

TEST_F(DispatcherTest, UnboundAndUnknownCommandsAreNotFound) {
  // Nothing is bound here, so a declared command and an unknown name get the same answer. The zero
  // wait proves that it came before dispatch returned.
  for (const char* name : {"desktop_toolbar_action", "select_local_pdfs", "no_such_command"}) {
    auto reply = send(name);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
    auto r = reply.get();
    EXPECT_EQ(r.kind, InvokeReply::Kind::Error);
    EXPECT_EQ(r.data, "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatcherTest, MainCommandsAnswerBeforeReturningTaskCommandsOnTheRunTime) {
  const auto main = std::this_thread::get_id();
  std::atomic<bool> task_off_main{false};
  std::promise<void> release;
  // Shared so that the routine can hold its own copy; waiting on it keeps the task unfinished
  // until the test calls release.
  auto gate = release.get_future().share();
  ASSERT_TRUE(catalog.bind_command(
      "get_desktop_info",
      [&](platform::App&, const platform::InvokeCaller& caller, const CommandArgs&) {
        return InvokeReply::json('"' + caller.url + '"');
      }));
  ASSERT_TRUE(catalog.bind_command(
      "select_local_pdfs_v2",
      TaskCommandHandler([&, gate](platform::App& app, const platform::InvokeCaller&,
                                   const CommandArgs& args) -> platform::Task<InvokeReply> {
        task_off_main = std::this_thread::get_id() != main;
        co_await app.runtime().blocking([&] { gate.wait(); });
        // The arguments are read after the suspension, so the dispatcher has to keep them alive
        // until the coroutine ends.
        co_return InvokeReply::json(std::to_string(args.whole_number("maxFiles")));
      })));
  catalog.freeze();

  auto info = send("get_desktop_info");
  ASSERT_EQ(info.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // The URL set on the caller in send() reaches the routine, and its JSON text is passed on
  // unchanged.
  EXPECT_EQ(info.get().data, "\"https://tavrin.test/papers\"");

  auto pick =
      send("select_local_pdfs_v2", R"({"selectionKind":"f","maxFiles":3,"maxFileBytes":9})");
  // Still waiting at the gate, which shows that dispatch returned without waiting for the routine.
  EXPECT_EQ(pick.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(pick.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(pick.get().data, "3");
  EXPECT_TRUE(task_off_main);
}

TEST_F(DispatcherTest, FailuresAnswerOnceAndSkipTheRoutine) {
  std::atomic<int> runs{0};
  ASSERT_TRUE(catalog.bind_command(
      "complete_native_save",
      TaskCommandHandler([&](platform::App& app, const platform::InvokeCaller&,
                             const CommandArgs&) -> platform::Task<InvokeReply> {
        ++runs;
        co_await app.runtime().blocking([] {});
        // Thrown after the coroutine has resumed, so the error must be caught on the runtime, not
        // just around the first call.
        throw std::runtime_error("disk on fire");
      })));
  auto bad = send("complete_native_save", R"({"token":1})");
  ASSERT_EQ(bad.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(bad.get().data,
            "invalid args `token` for command `complete_native_save`: invalid type: integer `1`, "
            "expected a string");
  // Arguments are decoded before the routine starts, so a bad token never reaches it.
  EXPECT_EQ(runs, 0);

  auto thrown = send("complete_native_save", R"({"token":"t"})");
  ASSERT_EQ(thrown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(thrown.get().data, "disk on fire");
  // Waiting for an empty job gives a late second reply a chance to be counted.
  app->runtime().tasks().submit([] {}).wait();
  EXPECT_EQ(replies, 2);
}

TEST_F(DispatcherTest, BindingIsCheckedAndEndsWithTheFreeze) {
  auto fn = [](platform::App&, const platform::InvokeCaller&, const CommandArgs&) {
    return InvokeReply::json("null");
  };
  auto task = [](platform::App&, const platform::InvokeCaller&,
                 const CommandArgs&) -> platform::Task<InvokeReply> {
    co_return InvokeReply::json("null");
  };
  EXPECT_FALSE(catalog.bind_command("no_such_command", fn));
  EXPECT_TRUE(catalog.bind_command("open_zotero_item", fn));
  // A second binding for the same command is refused.
  EXPECT_FALSE(catalog.bind_command("open_zotero_item", fn));
  // Each routine in its command's run mode only.
  EXPECT_FALSE(catalog.bind_command("get_zotero_status", fn));
  EXPECT_FALSE(catalog.bind_command("get_desktop_info", TaskCommandHandler(task)));
  // The refused attempt above in the wrong mode did not use up the command.
  EXPECT_TRUE(catalog.bind_command("get_zotero_status", TaskCommandHandler(task)));
  catalog.freeze();
  EXPECT_FALSE(catalog.bind_command("list_zotero_papers", TaskCommandHandler(task)));
  // The entries list declared commands, not bindings: only two were bound here.
  EXPECT_EQ(catalog.entries().size(), 31u);
}

TEST(ProgramCatalog, BindsEveryCommand) {
  CommandCatalog catalog;
  bind_program_commands(catalog);
  // Without this check an empty catalog would pass the loop. Adding or removing a command changes
  // the number.
  ASSERT_EQ(catalog.entries().size(), 31u);
  for (const auto& entry : catalog.entries()) {
    const std::string name(entry.decl->name);
    EXPECT_TRUE(entry.bound()) << name;
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell
