/*
 * Checks who answers an HTTP sign-in challenge in the main content view, and with what. Pure
 * functions come first: one matches channel, host and scheme, the other adds protocol and thread
 * and picks a route. The flow tests then install the handler on a headless web view and follow a
 * challenge from a stored credential, or a prompt, to the responder and back into the store. Host
 * settings are process-wide, so the fixtures set them before each test and restore them
 * afterwards.
 */
#include "desktop_shell/basic_auth.hpp"

#include <gtest/gtest.h>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "platform/headless/headless_http_auth.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::AuthChallenge;
using platform::AuthScheme;
using platform::headless::HeadlessAuthResponder;
using platform::headless::HeadlessCredentialPrompt;
using platform::headless::HeadlessCredentialStore;
using Answer = HeadlessAuthResponder::Answer;

constexpr const char* kTestHost = "tavrin-qa.quenlo.test";

struct HostCase {
  const char* channel;
  const char* host;
  AuthScheme method;
  bool handled;
};

// Makes the test host the one that may sign in. TearDown puts the build's own settings back, since
// a later test in the same process would otherwise run with these.
class WithTestHost : public ::testing::Test {
 protected:
  void SetUp() override {
    override_host_settings_for_tests({"internal", "tavrin.test", kTestHost});
  }
  void TearDown() override { override_host_settings_for_tests(HostSettings::from_build()); }
};

class ShouldHandleBasicAuth : public WithTestHost,
                              public ::testing::WithParamInterface<HostCase> {};

TEST_P(ShouldHandleBasicAuth, OnlyTheInternalTestHostOnTheInternalChannelOverHttpBasic) {
  const auto& c = GetParam();
  EXPECT_EQ(should_handle_basic_auth(c.channel, c.host, c.method), c.handled)
      << c.channel << " " << c.host;
}

// The host has to match as a whole: a trailing dot, a parent domain or the main host is refused,
// and only letter case is forgiven. The channel is not folded, so "Internal" is not "internal".
// The remaining rows keep host and channel right and change the scheme alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldHandleBasicAuth,
    ::testing::Values(
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::HttpBasic, true},
        HostCase{"internal", "TAVRIN-QA.QUENLO.TEST", AuthScheme::HttpBasic, true},
        HostCase{"internal", "Tavrin-Qa.Quenlo.Test", AuthScheme::HttpBasic, true},
        // Only ASCII letters fold: a dotted capital I is another host.
        HostCase{"internal", "TAVR\xC4\xB0N-QA.QUENLO.TEST", AuthScheme::HttpBasic, false},
        HostCase{"internal", "tavrin-qa.quenlo.test.", AuthScheme::HttpBasic, false},
        HostCase{"internal", "qa.quenlo.test", AuthScheme::HttpBasic, false},
        HostCase{"internal", "tavrin.test", AuthScheme::HttpBasic, false},
        HostCase{"internal", "", AuthScheme::HttpBasic, false},
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::HttpDigest, false},
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::Default, false},
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::ServerTrust, false},
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::ClientCertificate, false},
        HostCase{"internal", "tavrin-qa.quenlo.test", AuthScheme::Negotiate, false},
        HostCase{"public", "tavrin-qa.quenlo.test", AuthScheme::HttpBasic, false},
        HostCase{"Internal", "tavrin-qa.quenlo.test", AuthScheme::HttpBasic, false},
        HostCase{"", "tavrin-qa.quenlo.test", AuthScheme::HttpBasic, false}));

// The port is 443 and the realm the same whatever the protocol, so an "http" challenge differs
// from the "https" one in its protocol alone.
AuthChallenge challenge(std::string protocol, std::string host, AuthScheme scheme,
                        bool retry = false) {
  AuthChallenge c;
  c.space = {std::move(protocol), std::move(host), 443, "Tavrin QA", scheme, false};
  c.is_retry = retry;
  return c;
}

// SignIn means the handler looks for a credential or asks, WithoutCredential that it answers
// without one, and EngineDefault that the engine keeps the challenge.
struct RouteCase {
  const char* name;
  const char* channel;
  AuthChallenge challenge;
  bool main_thread;
  BasicAuthRoute route;
};

using RouteAuthenticationChallenge = WithTestHost;

TEST_F(RouteAuthenticationChallenge, DefaultHandlingUnlessTheTestHostChallengesOverHttps) {
  // Channel, host, scheme and thread are settled before the protocol counts: plain http on the
  // public channel is left to the engine, while on the internal channel it is answered without a
  // credential. An empty protocol is treated like http, not given the benefit of the doubt. A
  // retry takes the same route as a first challenge; the difference is made later, in the flow.
  const RouteCase cases[] = {
      {"test host over https", "internal", challenge("https", kTestHost, AuthScheme::HttpBasic),
       true, BasicAuthRoute::SignIn},
      {"retry", "internal", challenge("https", kTestHost, AuthScheme::HttpBasic, true), true,
       BasicAuthRoute::SignIn},
      {"host in capitals", "internal",
       challenge("https", "TAVRIN-QA.QUENLO.TEST", AuthScheme::HttpBasic), true,
       BasicAuthRoute::SignIn},
      {"plain http", "internal", challenge("http", kTestHost, AuthScheme::HttpBasic), true,
       BasicAuthRoute::WithoutCredential},
      {"no protocol known", "internal", challenge("", kTestHost, AuthScheme::HttpBasic), true,
       BasicAuthRoute::WithoutCredential},
      {"other host", "internal", challenge("https", "tavrin.test", AuthScheme::HttpBasic), true,
       BasicAuthRoute::EngineDefault},
      {"other scheme", "internal", challenge("https", kTestHost, AuthScheme::HttpDigest), true,
       BasicAuthRoute::EngineDefault},
      {"server trust", "internal", challenge("https", kTestHost, AuthScheme::ServerTrust), true,
       BasicAuthRoute::EngineDefault},
      {"client certificate", "internal",
       challenge("https", kTestHost, AuthScheme::ClientCertificate), true,
       BasicAuthRoute::EngineDefault},
      {"public channel", "public", challenge("https", kTestHost, AuthScheme::HttpBasic), true,
       BasicAuthRoute::EngineDefault},
      {"public channel over http", "public", challenge("http", kTestHost, AuthScheme::HttpBasic),
       true, BasicAuthRoute::EngineDefault},
      {"off the main thread", "internal", challenge("https", kTestHost, AuthScheme::HttpBasic),
       false, BasicAuthRoute::EngineDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_authentication_challenge(c.channel, c.challenge, c.main_thread), c.route)
        << c.name;
  }
}

// The handler on a content web view of the headless backend, with its prompt and store.
class BasicAuthFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // channel() is virtual and is asked here instead of in a constructor, where a derived
    // fixture's override would not be in effect yet.
    override_host_settings_for_tests({channel(), "tavrin.test", kTestHost});
    app = testing::bare_app(temp.path());
    platform::headless::register_default_facilities(*app);
    // The casts rely on the headless facilities having been registered just above; they give the
    // tests the fakes' own calls, such as answer() and put().
    prompt = std::static_pointer_cast<HeadlessCredentialPrompt>(
        app->state<platform::CredentialPrompt>());
    store =
        std::static_pointer_cast<HeadlessCredentialStore>(app->state<platform::CredentialStore>());
    // Order matters: the view needs its window, and the handler needs the view.
    auto window = app->create_window({.label = kMainWindowLabel});
    ASSERT_TRUE(window);
    ASSERT_TRUE(
        app->add_child_webview(**window, {.label = kMainContentLabel, .url = "about:blank"}));
    view = app->headless_webview(kMainContentLabel);
    ASSERT_TRUE(install_for_webview(*app, view.get()));
  }
  void TearDown() override { override_host_settings_for_tests(HostSettings::from_build()); }
  virtual const char* channel() const { return "internal"; }

  // A challenge of the test host's page; answers the responder, or none when the engine keeps it.
  std::shared_ptr<HeadlessAuthResponder> challenge_page(bool retry = false,
                                                        const char* host = kTestHost,
                                                        const char* protocol = "https") {
    // A null result means the handler declined the challenge, so tests check it before using the
    // responder.
    auto responder = std::make_shared<HeadlessAuthResponder>();
    if (!view->simulate_auth_challenge(challenge(protocol, host, AuthScheme::HttpBasic, retry),
                                       responder))
      return nullptr;
    return responder;
  }
  // The key under which the store keeps the test host's credential, built like the challenges so
  // that both agree.
  platform::AuthProtectionSpace space() const {
    return challenge("https", kTestHost, AuthScheme::HttpBasic).space;
  }

  // Declared before the app, so the folder is still there while the app is destroyed.
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app;
  std::shared_ptr<HeadlessCredentialPrompt> prompt;
  std::shared_ptr<HeadlessCredentialStore> store;
  std::shared_ptr<platform::headless::HeadlessWebView> view;
};

TEST_F(BasicAuthFlow, FirstVisitPromptsAndRemembersWithTheBoxOn) {
  auto responder = challenge_page();
  ASSERT_TRUE(responder);
  ASSERT_EQ(prompt->open_count(), 1u);
  const auto& shown = prompt->shown().back().request;
  EXPECT_EQ(shown.message, "访问 Tavrin 内部版");
  EXPECT_EQ(shown.informative, "请输入内部地址的访问账号和密码。");
  EXPECT_EQ(shown.account, "");
  EXPECT_EQ(shown.account_placeholder, "账号");
  EXPECT_EQ(shown.password_placeholder, "密码");
  EXPECT_EQ(shown.remember_title, "记住密码");
  EXPECT_TRUE(shown.remember);
  EXPECT_EQ(shown.sign_in_label, "登录");
  EXPECT_EQ(shown.cancel_label, "取消");
  EXPECT_EQ(shown.parent_window, kMainWindowLabel);
  // The challenge stays open for as long as the prompt does.
  EXPECT_FALSE(responder->finished());

  // The third value is the remember box; with it on, the credential goes to the responder and into
  // the store.
  prompt->answer(platform::CredentialPromptAnswer{"alice", "s3cret", true});
  EXPECT_EQ(responder->answer(), Answer::UseCredential);
  EXPECT_EQ(responder->credential().user, "alice");
  EXPECT_EQ(responder->credential().password, "s3cret");
  // A challenge may be completed once, so the count matters as much as the answer.
  EXPECT_EQ(responder->answer_calls(), 1);
  auto kept = store->find(space());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->user, "alice");
  EXPECT_EQ(kept->password, "s3cret");

  // The next challenge (the next start) signs in with it, without a prompt.
  auto again = challenge_page();
  // Answered within the challenge call itself; the count of prompts shown stays at one.
  EXPECT_EQ(again->answer(), Answer::UseCredential);
  EXPECT_EQ(again->credential().password, "s3cret");
  EXPECT_EQ(prompt->shown().size(), 1u);
}

TEST_F(BasicAuthFlow, WithTheBoxOffTheCredentialIsForThisRunOnly) {
  auto responder = challenge_page();
  prompt->answer(platform::CredentialPromptAnswer{"alice", "s3cret", false});
  EXPECT_EQ(responder->answer(), Answer::UseCredential);
  EXPECT_FALSE(store->find(space()));
  // A single lookup and no write: the store was asked for a credential before the prompt, and the
  // answer was kept from it.
  EXPECT_EQ(store->calls(), std::vector<std::string>{"lookup tavrin-qa.quenlo.test"});
}

TEST_F(BasicAuthFlow, ARejectedStoredCredentialIsRemovedBeforeThePromptComesBack) {
  // Seeds the store directly, as if an earlier run had remembered a password that has since
  // changed.
  store->put(space(), {"alice", "old"});
  auto first = challenge_page();
  EXPECT_EQ(first->answer(), Answer::UseCredential);
  EXPECT_EQ(first->credential().password, "old");

  // A retry tells the handler that the last credential was refused. Without the removal, the
  // stored password would be sent again and refused again.
  auto retry = challenge_page(/*retry=*/true);
  ASSERT_EQ(prompt->open_count(), 1u);
  EXPECT_FALSE(store->find(space())) << "removed before the prompt shows";
  const auto& shown = prompt->shown().back().request;
  EXPECT_EQ(shown.informative, "账号或密码错误，请重新输入。");
  EXPECT_EQ(shown.account, "alice") << "the rejected credential's account";
  prompt->answer(platform::CredentialPromptAnswer{"alice", "new", true});
  EXPECT_EQ(retry->credential().password, "new");
  // The new password takes the place of the removed one.
  EXPECT_EQ(store->find(space())->password, "new");
}

TEST_F(BasicAuthFlow, ARetryAfterATypedCredentialFillsItsAccount) {
  auto first = challenge_page();
  // With the box off nothing is stored, so the account shown on the retry can only come from what
  // was typed in this run.
  prompt->answer(platform::CredentialPromptAnswer{"bob", "typo", false});
  challenge_page(/*retry=*/true);
  ASSERT_EQ(prompt->open_count(), 1u);
  EXPECT_EQ(prompt->shown().back().request.account, "bob");
  EXPECT_EQ(prompt->shown().back().request.informative, "账号或密码错误，请重新输入。");
}

TEST_F(BasicAuthFlow, TheEnginesProposedCredentialFillsTheAccount) {
  auto responder = std::make_shared<HeadlessAuthResponder>();
  auto c = challenge("https", kTestHost, AuthScheme::HttpBasic);
  // The engine offers an account without a password, so a prompt is still needed. As this is no
  // retry, the text is that of a first visit and not the wrong-password one.
  c.proposed = platform::AuthCredential{"carol", std::nullopt};
  ASSERT_TRUE(view->simulate_auth_challenge(c, responder));
  EXPECT_EQ(prompt->shown().back().request.account, "carol");
  EXPECT_EQ(prompt->shown().back().request.informative, "请输入内部地址的访问账号和密码。");
}

TEST_F(BasicAuthFlow, AStoredCredentialWithoutAPasswordCountsAsNone) {
  // An account without a password cannot sign in, so it leads to the prompt instead of an answer,
  // and is not treated as a rejected credential.
  store->put(space(), {"alice", std::nullopt});
  auto responder = challenge_page();
  EXPECT_FALSE(responder->finished());
  ASSERT_EQ(prompt->open_count(), 1u);
  EXPECT_EQ(prompt->shown().back().request.informative, "请输入内部地址的访问账号和密码。");
}

TEST_F(BasicAuthFlow, CancellingCancelsAndStoresNothing) {
  auto responder = challenge_page();
  // No value stands for the cancel button; the responder must still get one answer, or the page
  // load would be left waiting.
  prompt->answer(std::nullopt);
  EXPECT_EQ(responder->answer(), Answer::Cancel);
  EXPECT_EQ(responder->answer_calls(), 1);
  EXPECT_FALSE(store->find(space()));
}

TEST_F(BasicAuthFlow, TheHostInCapitalsIsTheSameProtectionSpace) {
  // Stored under the host in small letters and challenged in capitals: the lookup has to fold the
  // host too, not just the test that admits it.
  store->put(space(), {"alice", "s3cret"});
  auto responder = challenge_page(false, "TAVRIN-QA.QUENLO.TEST");
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->answer(), Answer::UseCredential);
  EXPECT_EQ(responder->credential().password, "s3cret");
}

TEST_F(BasicAuthFlow, PlainHttpIsAnsweredWithoutACredentialAndNoPrompt) {
  // A credential is put under the http space on purpose, so the result shows that it is not used,
  // rather than that there was none.
  store->put(challenge("http", kTestHost, AuthScheme::HttpBasic).space, {"alice", "s3cret"});
  auto responder = challenge_page(false, kTestHost, "http");
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->answer(), Answer::WithoutCredential);
  EXPECT_TRUE(prompt->shown().empty());
  EXPECT_TRUE(store->calls().empty()) << "the store is never asked";
}

// The fake store and prompt work here; the challenge is declined because the host is another one.
TEST_F(BasicAuthFlow, OtherHostsAreLeftToTheEngine) {
  EXPECT_FALSE(challenge_page(false, "tavrin.test"));
  EXPECT_TRUE(prompt->shown().empty());
}

TEST_F(BasicAuthFlow, WithoutASecretServiceSigningInStillWorksForTheRun) {
  // Fails the lookup as well as the later write. The failed lookup counts as nothing stored, so
  // the prompt opens.
  store->make_unavailable("The name org.freedesktop.secrets was not provided");
  auto responder = challenge_page();
  ASSERT_EQ(prompt->open_count(), 1u);
  ::testing::internal::CaptureStderr();
  // Only the write falls inside the capture. Its failure is reported but does not hold back the
  // credential, which the responder still receives.
  prompt->answer(platform::CredentialPromptAnswer{"alice", "s3cret", true});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tavrin Desktop] failed to remember the internal Basic Auth credential: The name "
            "org.freedesktop.secrets was not provided\n");
  EXPECT_EQ(responder->answer(), Answer::UseCredential);
  EXPECT_EQ(responder->credential().password, "s3cret");
}

TEST_F(BasicAuthFlow, ALoadTornDownWhileThePromptIsOpenEndsItOnce) {
  auto responder = challenge_page();
  ASSERT_EQ(prompt->open_count(), 1u);
  // The engine gives up the challenge while the user is still being asked, so the handler has to
  // close the prompt by itself.
  responder->withdraw();
  EXPECT_EQ(prompt->open_count(), 0u) << "no prompt left behind";
  // An answer that comes after the withdrawal must have no effect: no second completion and
  // nothing stored, even with the box on.
  prompt->answer(platform::CredentialPromptAnswer{"alice", "s3cret", true});
  EXPECT_TRUE(responder->withdrawn());
  EXPECT_EQ(responder->answer_calls(), 0) << "the engine's own cancel was the one completion";
  EXPECT_FALSE(store->find(space()));
}

TEST_F(BasicAuthFlow, APromptThatCannotShowCancels) {
  // Set before the challenge, since the prompt opens during that call. With nobody to ask, the
  // challenge is cancelled instead of left open.
  prompt->fail_next("no display");
  ::testing::internal::CaptureStderr();
  auto responder = challenge_page();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tavrin Desktop] failed to show the internal Basic Auth prompt: no display\n");
  EXPECT_EQ(responder->answer(), Answer::Cancel);
}

// Same host, view and handler as the base, with the channel alone changed, so a declined challenge
// can be put down to the channel.
class PublicBasicAuthFlow : public BasicAuthFlow {
  const char* channel() const override { return "public"; }
};

// The handler is installed without error on this channel too; it declines when a challenge
// arrives, before the prompt or the store is used.
TEST_F(PublicBasicAuthFlow, EveryChallengeIsLeftToTheEngine) {
  EXPECT_FALSE(challenge_page());
  EXPECT_TRUE(prompt->shown().empty());
  EXPECT_TRUE(store->calls().empty());
}

TEST(InstallForWebview, AnswersItsThreeErrorTextsAndConnectsOnce) {
  testing::TempFolder temp;
  auto app = testing::bare_app(temp.path());
  EXPECT_EQ(install_for_webview(*app, nullptr).error(), "WKWebView is unavailable");

  auto window = app->create_window({.label = kMainWindowLabel});
  ASSERT_TRUE(window);
  auto view = app->add_child_webview(**window, {.label = kMainContentLabel, .url = "about:blank"});
  ASSERT_TRUE(view);
  // The backend's own reason, "refused", does not appear in the answer, which is a fixed text. The
  // failure is for one call, and the next attempt has to connect normally.
  app->fail_next("install_auth_challenge_hook", "refused");
  EXPECT_EQ(install_for_webview(*app, view->get()).error(),
            "failed to install the macOS Basic Auth handler");
  EXPECT_TRUE(install_for_webview(*app, view->get()));
  EXPECT_TRUE(install_for_webview(*app, view->get())) << "a second call finds it connected";
  EXPECT_TRUE(app->headless_webview(kMainContentLabel)->has_auth_challenge_hook());

  // Once the window is destroyed the same view answers the third error, so the earlier connection
  // does not make the call succeed.
  app->destroy_window(kMainWindowLabel);
  EXPECT_EQ(install_for_webview(*app, view->get()).error(),
            "WKWebView navigation delegate is unavailable");
}

}  // namespace
}  // namespace tavrin::desktop_shell
