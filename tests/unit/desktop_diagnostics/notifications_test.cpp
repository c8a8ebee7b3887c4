/*
 * Checks how a web notification request is cleaned, refused, posted and, when clicked, turned into
 * a navigation. The first tests call the text, href and thread-name helpers directly; the rest
 * send through the harness app and read the fake notifier and navigation log. A request without a
 * target is shown before the reply, so its failure is the reply. One with a target is handed to a
 * thread, so the reply says only whether that thread started, and the tests have to wait for the
 * posting and the click.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_diagnostics/system_services.hpp"
#include "diagnostics_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

using namespace std::chrono_literals;
using platform::InvokeReply;

// Appends whole units, so with a multi-byte character the count is in characters, not bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

TEST(PrepareNotification, TitleAndBodyCuts) {
  struct Case {
    std::string title;
    std::optional<std::string> body;
    std::string want_title;
    std::string want_body;
  };
  // The limits are 80 characters for a title and 240 for a body, counted in characters: 80 of "论"
  // are 240 bytes in UTF-8 and stay whole. Blanks trimmed at the ends include the ideographic
  // space U+3000. Strings holding a NUL are given with their length, since a plain literal would
  // stop at it. In the last row "a", a space and "b" use three places, which leaves room for 77 of
  // the 100 letters.
  const Case cases[] = {
      {repeat("a", 100), std::nullopt, repeat("a", 80), ""},
      {repeat("论", 80), repeat("文", 241), repeat("论", 80), repeat("文", 240)},
      {"  \t标题\n ", "  正文  ", "标题", "正文"},
      // The 80th character is a space: the cut keeps it, it is not trimmed again.
      {repeat("b", 79) + " tail", repeat("c", 300), repeat("b", 79) + " ", repeat("c", 240)},
      {"t", std::string(" \u3000 "), "t", ""},
      {"t", std::nullopt, "t", ""},
      // A NUL would end the text the service shows, so controls become spaces before the cuts.
      {std::string("\0abc", 4), std::string("l1\nl2\x01\x1F.\0", 9), "abc", "l1 l2  ."},
      {std::string("a\0b", 3) + repeat("c", 100), std::nullopt, "a b" + repeat("c", 77), ""},
  };
  for (const auto& c : cases) {
    auto prepared =
        prepare_web_notification(c.title, c.body, std::nullopt, &testing::fake_app_route);
    ASSERT_TRUE(prepared) << c.title;
    EXPECT_EQ(prepared->title, c.want_title);
    EXPECT_EQ(prepared->body, c.want_body);
    EXPECT_FALSE(prepared->target);
  }
}

// The href here would be refused as well, so the title's message shows which test runs first. The
// titles are empty, Unicode blanks, or controls that turn into spaces and are then trimmed away.
TEST(PrepareNotification, TheTitleIsTestedBeforeTheHref) {
  for (const std::string& title :
       std::vector<std::string>{"", "   ", "\u00A0\u2003", "\x1B", std::string("\0\t\0", 3)}) {
    auto prepared = prepare_web_notification(title, std::nullopt, std::string("\\bad"),
                                             &testing::fake_app_route);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "notification title is required");
  }
}

TEST(NormalizeHref, Table) {
  struct Case {
    std::string href;
    std::string expected;  // the target, or the refusal
  };
  const std::string in_app = "notification target must be an in-app path";
  const std::string route = "notification target must be an allowed app route";
  const std::string invalid = "notification target is invalid";
  // Dot segments are resolved before the route is tested, so "/papers/../settings" passes as
  // "/settings" while "/settings/../pricing" is refused. Characters outside ASCII and spaces come
  // back percent-encoded, and an empty query or fragment keeps its mark. A tab or newline between
  // two slashes gets past the in-app test and is refused by a later one, which is why those rows
  // expect another message than "//" does.
  const Case cases[] = {
      {"/papers", "/papers"},
      {"/papers/../settings", "/settings"},
      {"/papers?id=1#notes", "/papers?id=1#notes"},
      {"/papers?", "/papers?"},
      {"/papers#", "/papers#"},
      {"/papers/./a b", "/papers/a%20b"},
      {"/papers/论文", "/papers/%E8%AE%BA%E6%96%87"},
      {"/library/x?q=中#片", "/library/x?q=%E4%B8%AD#%E7%89%87"},
      {"/", route},
      {"/pricing", route},
      {"/papersx", route},
      {"/settings/../pricing", route},
      {"papers", in_app},
      {"//evil.test/papers", in_app},
      {"/papers\\x", in_app},
      {"\\papers", in_app},
      {"/\t/evil.test/papers", route},
      {"/\n/evil.test/papers", route},
      {"/\t/ev il.test/papers", invalid},
  };
  for (const auto& c : cases) {
    auto target = normalize_notification_href(c.href, &testing::fake_app_route);
    EXPECT_EQ(target ? *target : target.error(), c.expected) << c.href;
  }
}

TEST(ThreadName, CutToWhatLinuxKeeps) {
  // Linux keeps 15 bytes of a thread name plus the ending NUL, and "tavrin-notifica" is exactly
  // 15.
  EXPECT_EQ(system_thread_name("tavrin-notification-click"), "tavrin-notifica");
  EXPECT_EQ(system_thread_name("short"), "short");
  // Thirteen letters and a three-byte character make 16 bytes, one too many, so the character is
  // dropped whole and 13 bytes remain.
  EXPECT_EQ(system_thread_name("abcdefghijklm论"), "abcdefghijklm") << "never half a character";
}

class NotificationTest : public ::testing::Test {
 protected:
  InvokeReply send(const std::string& title, std::optional<std::string> body,
                   std::optional<std::string> href) {
    return send_web_notification(*h.app, title, body, href);
  }
  testing::TempFolder temp;
  // Declared after the folder its paths point into, so the harness is gone before the folder is
  // removed.
  testing::DiagnosticsHarness h{testing::user_paths_in(temp.path())};
};

TEST_F(NotificationTest, WithoutATargetAPlainNotificationIsPostedAtOnce) {
  // An empty or blank href counts as absent: it is not refused, and the notification is posted
  // without a click action.
  for (std::optional<std::string> href :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("  \t ")}) {
    EXPECT_EQ(send(" 新论文 ", std::nullopt, href).data, "null");
  }
  const auto sent = h.notifier->sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_FALSE(s.clickable);
    EXPECT_EQ(s.notification.title, "新论文");
    EXPECT_EQ(s.notification.body, "");
  }
  // A plain notification is shown inside the command, so the service's failure can still become
  // the reply.
  h.notifier->fail_next_show("service unavailable");
  const auto reply = send("t", "b", std::nullopt);
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "service unavailable");
}

TEST_F(NotificationTest, RefusalsPostNothing) {
  EXPECT_EQ(send("", std::nullopt, std::nullopt).data, "notification title is required");
  EXPECT_EQ(send("t", std::nullopt, std::string("/pricing")).data,
            "notification target must be an allowed app route");
  EXPECT_EQ(send("t", std::nullopt, std::string(" //x ")).data,
            "notification target must be an in-app path");
  // Refusal comes before the notifier is touched: there is neither a posting nor an application
  // name.
  EXPECT_TRUE(h.notifier->sent().empty());
  EXPECT_TRUE(h.notifier->applications().empty());
}

TEST_F(NotificationTest, AClickNavigatesToItsOwnTargetAndADismissalDoesNothing) {
  EXPECT_EQ(send("第一", "b1", std::string(" /papers?id=1#notes ")).data, "null");
  EXPECT_EQ(send("第二", std::nullopt, std::string("/papers/../settings")).data, "null");
  // The postings happen on other threads, so the replies alone do not prove that both have
  // arrived.
  ASSERT_TRUE(h.notifier->wait_for_clickable(2));
  EXPECT_EQ(h.notifier->waiting(), 2u) << "the reply came before any answer";
  EXPECT_EQ(h.notifier->applications(),
            (std::vector<std::string>{"cn.tavrin.desktop", "cn.tavrin.desktop"}));

  const auto sent = h.notifier->sent();
  // Two threads post in either order, so the index is looked up by title and the other one is 1 -
  // second.
  const std::size_t second = sent[1].notification.title == "第二" ? 1 : 0;
  h.notifier->click(second);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The navigation is logged from another thread; polling ends at the first entry, or after five
  // seconds with a failed comparison below instead of a hang.
  while (h.navigations->snapshot().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.navigations->snapshot(), (std::vector<std::string>{"/settings"}));

  h.notifier->dismiss(1 - second);
  // A wrong navigation would come late and cannot be waited for, so the test gives it 50 ms to
  // appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h.navigations->snapshot(), (std::vector<std::string>{"/settings"}));
  EXPECT_EQ(h.notifier->waiting(), 0u);
  EXPECT_EQ(sent[1 - second].notification.body, "b1");
}

TEST_F(NotificationTest, TheClicksActivationTokenReachesTheMainWindowBeforeTheNavigation) {
  ASSERT_TRUE(h.app->create_window({.label = "main", .visible = false}));
  auto window = h.app->headless_window("main");
  // The navigation link of the fixture does not post; this one shows whether the token came first.
  std::string token_when_navigating = "<not navigated>";
  // Replaced before the sends, so the click threads find this version. It posts its reading to the
  // main thread, where it can see a token only if the token was put on the window earlier.
  h.app->state<DiagnosticsShellLinks>()->navigate_to_app_path_in_main_window =
      [&](platform::App& app, const std::string&) {
        app.post_to_main([&] { token_when_navigating = window->activation_token; });
      };
  EXPECT_EQ(send("一", std::nullopt, std::string("/papers")).data, "null");
  EXPECT_EQ(send("二", std::nullopt, std::string("/papers")).data, "null");
  ASSERT_TRUE(h.notifier->wait_for_clickable(2));
  // Dismissing the first and clicking the second shows that an unanswered neighbour plays no part
  // in the token.
  h.notifier->dismiss(0);
  h.notifier->click(1, "dunst-1-host-tavrin-0_TIME4242");
  ASSERT_TRUE(h.app->pump_until([&] { return token_when_navigating != "<not navigated>"; }));
  EXPECT_EQ(token_when_navigating, "dunst-1-host-tavrin-0_TIME4242");

  // A click without a token leaves the window as it was.
  window->activation_token.clear();
  EXPECT_EQ(send("三", std::nullopt, std::string("/papers")).data, "null");
  ASSERT_TRUE(h.notifier->wait_for_clickable(3));
  // The marker is reset before the click; otherwise the pump would stop at once on the value left
  // by the first half.
  token_when_navigating = "<not navigated>";
  h.notifier->click(2);
  ASSERT_TRUE(h.app->pump_until([&] { return token_when_navigating != "<not navigated>"; }));
  EXPECT_EQ(token_when_navigating, "");
}

TEST_F(NotificationTest, ASendFailureOnlyReachesStandardError) {
  // The job runs inline here, so its line is written before the command answers.
  h.app->state<DiagnosticsSystem>()->start_thread = [](const char*, std::function<void()> job) {
    job();
    return platform::Status{};
  };
  // Set on the send and not on the show: with a target the reply stays "null", and the failure is
  // left to the line on standard error.
  h.notifier->fail_next_send("org.freedesktop.Notifications was not provided");
  ::testing::internal::CaptureStderr();
  const auto reply = send("t", std::nullopt, std::string("/papers"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.data, "null");
  EXPECT_EQ(
      err,
      "[Tavrin Desktop] notification failed: org.freedesktop.Notifications was not provided\n");
  EXPECT_TRUE(h.navigations->snapshot().empty());
}

TEST_F(NotificationTest, AThreadThatCannotStartIsAnsweredAndPostsNothing) {
  auto system = h.app->state<DiagnosticsSystem>();
  std::vector<std::string> names;
  // Keeps the name and drops the job, as when the system has no thread to give. The name arrives
  // uncut, so any shortening happens after this call.
  system->start_thread = [&names](const char* name, std::function<void()>) -> platform::Status {
    names.emplace_back(name);
    return platform::unexpected(std::string("Resource temporarily unavailable"));
  };
  const auto reply = send("t", std::nullopt, std::string("/papers"));
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "Resource temporarily unavailable");
  EXPECT_EQ(names, (std::vector<std::string>{"tavrin-notification-click"}));
  EXPECT_TRUE(h.notifier->sent().empty());
}

TEST_F(NotificationTest, MainWindowFocus) {
  auto reply = is_main_window_focused(*h.app);
  // A missing window is an error and not "false", so the page can tell it from a window without
  // focus.
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "main window is unavailable");
  ASSERT_TRUE(h.app->create_window({.label = "main", .visible = false}));
  auto window = h.app->headless_window("main");
  window->focused = false;
  EXPECT_EQ(is_main_window_focused(*h.app).data, "false") << "a hidden window still exists";
  window->focused = true;
  EXPECT_EQ(is_main_window_focused(*h.app).data, "true");
  h.app->fail_next("is_focused", "window query failed");
  reply = is_main_window_focused(*h.app);
  EXPECT_EQ(reply.kind, InvokeReply::Kind::Error);
  EXPECT_EQ(reply.data, "window query failed");
}

TEST_F(NotificationTest, NotifyUsesTheTextsUnchangedAndDropsFailures) {
  notify(*h.app, "  Tavrin 更新  ", "");
  // notify has no reply to carry an error, so the failed second call must simply return and leave
  // one posting.
  h.notifier->fail_next_show("gone");
  notify(*h.app, "second", "b");
  const auto sent = h.notifier->sent();
  ASSERT_EQ(sent.size(), 1u);
  // The outer spaces survive, unlike in send, where the title is trimmed.
  EXPECT_EQ(sent[0].notification.title, "  Tavrin 更新  ");
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
