/*
 * Feeds URLs to the navigation hook, the new-window hook and the command that opens outside links,
 * and checks both the answer and the side effect. Each decision may hand the URL to the system
 * opener, run a script in the content view or do nothing. The fixture reads this back from a
 * recording opener and the headless content view, and must do so after each decision, since
 * reading also resets what it compares with. The parameterized tests run on both channels, because
 * the internal one accepts more hosts.
 */
#include "desktop_shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/build_settings.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "platform/headless/headless_opener.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::NewWindowResponse;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessOpener;

// What a decision did besides its answer.
enum class Effect { None, Opened, Dashboard, InApp };

// Gives failure messages a readable word instead of a number.
const char* name(Effect e) {
  switch (e) {
    case Effect::None:
      return "none";
    case Effect::Opened:
      return "opened";
    case Effect::Dashboard:
      return "dashboard";
    case Effect::InApp:
      return "in-app";
  }
  return "?";
}

class NavigationPolicyTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    override_host_settings_for_tests({GetParam(), "tavrin.test", "tavrin-qa.quenlo.test"});
    app = testing::bare_app(temp.path());
    // The app and the fixture share one opener, so the test can read what the code under test
    // opened.
    app->manage<platform::Opener>(opener);
    auto window = app->create_window({.label = kMainWindowLabel});
    // Stops before the window is dereferenced if it could not be created.
    ASSERT_TRUE(window);
    ASSERT_TRUE(app->add_child_webview(
        **window, {.label = kMainContentLabel, .url = "https://tavrin.test/papers"}));
  }
  void TearDown() override { override_host_settings_for_tests(HostSettings::from_build()); }

  bool internal() const { return std::string(GetParam()) == "internal"; }

  // The effect of the last decision, read from the opener and the content web view.
  Effect effect(std::string* opened_url = nullptr) {
    // The content view is gone once the main window is destroyed; that counts as no script.
    auto content = app->headless_webview(kMainContentLabel);
    auto evaluated = content ? content->evaluated() : std::vector<std::string>{};
    auto opened = opener->opened();
    Effect e = Effect::None;
    // The opener's list keeps growing, so a new entry shows only as a count above the last one
    // seen.
    if (opened.size() > seen_opened) {
      e = Effect::Opened;
      if (opened_url) *opened_url = opened.back();
    } else if (!evaluated.empty()) {
      // The two in-window effects differ only in their script: one holding the text "/papers",
      // false is the dashboard fallback, any other counts as in-app navigation.
      e = evaluated.back().find("\"/papers\", false") != std::string::npos ? Effect::Dashboard
                                                                           : Effect::InApp;
    }
    // Both records are reset here; otherwise the next row would be credited with this row's
    // effect.
    seen_opened = opened.size();
    if (content) content->clear_evaluated();
    return e;
  }

  testing::TempFolder temp;
  std::unique_ptr<HeadlessApp> app;
  std::shared_ptr<HeadlessOpener> opener = std::make_shared<HeadlessOpener>();
  std::size_t seen_opened = 0;
};

// One URL with the expected answer and side effect on each channel. Refused does not mean ignored:
// a refused URL may still be opened elsewhere.
struct Row {
  std::string url;
  bool allow_public;
  Effect public_effect;
  bool allow_internal;
  Effect internal_effect;
};

// Taken from the build's list, so the rows follow whatever host is configured first.
const std::string kOutside = std::string(config::kTrustedOutsideHosts[0]);

// Shared by both hook tests; the new-window test derives its own expectations from the allowed
// rows.
std::vector<Row> navigation_rows() {
  using E = Effect;
  // Paths match on whole segments, with case and percent escapes kept, so /papersx, /Papers and
  // /papers%2F1 are not in-app and fall back to the dashboard. Port 443 is the https default and
  // changes nothing, while 8443 is no longer the app's own host and goes to the opener. Subdomains
  // need a dot: a.b.tavrin.test is accepted, eviltavrin.test is not. The outside host must match
  // exactly over https, on whatever port.
  return {
      {"about:blank", true, E::None, true, E::None},
      {"about:blank#top", false, E::None, false, E::None},
      {"about:srcdoc", false, E::None, false, E::None},
      {"tavrin://localhost/toolbar.html", true, E::None, true, E::None},
      {"https://tavrin.test/papers", true, E::None, true, E::None},
      {"https://tavrin.test/papers/", true, E::None, true, E::None},
      {"https://tavrin.test/papers/123?tab=1#x", true, E::None, true, E::None},
      {"https://tavrin.test:443/papers", true, E::None, true, E::None},
      {"https://tavrin.test/workflow-creator/new", true, E::None, true, E::None},
      {"https://tavrin.test/papersx", false, E::Dashboard, false, E::Dashboard},
      {"https://tavrin.test/Papers", false, E::Dashboard, false, E::Dashboard},
      {"https://tavrin.test/papers%2F1", false, E::Dashboard, false, E::Dashboard},
      {"https://tavrin.test/workflow-creatorx", false, E::Dashboard, false, E::Dashboard},
      {"https://tavrin.test/terms", false, E::Dashboard, false, E::Dashboard},
      {"https://tavrin.test/t", false, E::Opened, false, E::Opened},
      {"https://tavrin.test/t/abc", false, E::Opened, false, E::Opened},
      {"https://tavrin.test/pricing", false, E::Opened, false, E::Opened},
      {"https://tavrin.test", false, E::Opened, false, E::Opened},
      {"http://tavrin.test/papers", false, E::None, false, E::None},
      {"https://tavrin.test:8443/papers", false, E::Opened, false, E::Opened},
      // Another environment: current only on the internal channel.
      {"https://preview.tavrin.test/papers", false, E::Opened, true, E::None},
      {"https://tavrin-qa.quenlo.test/papers", false, E::Opened, true, E::None},
      {"https://tavrin-qa.quenlo.test/pricing", false, E::Opened, false, E::Opened},
      {"https://a.b.tavrin.test/x", false, E::Opened, false, E::Opened},
      {"https://quenlo.test/about", false, E::Opened, false, E::Opened},
      {"https://eviltavrin.test/", false, E::None, false, E::None},
      {"https://tavrin.test.evil.test/", false, E::None, false, E::None},
      {"https://" + kOutside + ":8443/pay?x=1", false, E::Opened, false, E::Opened},
      {"https://sub." + kOutside + "/", false, E::None, false, E::None},
      {"http://" + kOutside + "/", false, E::None, false, E::None},
      {"https://elsewhere.test/papers", false, E::None, false, E::None},
      {"mailto:someone@tavrin.test", false, E::None, false, E::None},
      {"not a url", false, E::None, false, E::None},
  };
}

TEST_P(NavigationPolicyTest, NavigationHookRows) {
  for (const auto& row : navigation_rows()) {
    const bool allow = handle_navigation_request(*app, row.url);
    std::string opened;
    const Effect got = effect(&opened);
    const bool want_allow = internal() ? row.allow_internal : row.allow_public;
    const Effect want = internal() ? row.internal_effect : row.public_effect;
    EXPECT_EQ(allow, want_allow) << row.url;
    EXPECT_STREQ(name(got), name(want)) << row.url;
    if (got == Effect::Opened) {
      // The opener gets the parsed and rewritten form of the URL, which may differ from the row's
      // text.
      auto parsed = support::url::parse_url(row.url);
      EXPECT_EQ(opened, parsed->href()) << row.url;
    }
  }
}

TEST_P(NavigationPolicyTest, NewWindowHookRows) {
  for (const auto& row : navigation_rows()) {
    auto window = app->headless_window(kMainWindowLabel);
    // Hidden again for each row, so that being visible afterwards is the work of this row's
    // decision.
    window->visible = false;
    const auto answer = handle_new_window_request(*app, row.url);
    const Effect got = effect();
    // The answer is the same for all rows; what differs is where the URL goes instead.
    EXPECT_EQ(answer, NewWindowResponse::Deny) << row.url;
    Effect want = internal() ? row.internal_effect : row.public_effect;
    // No blank window ever: the navigation hook's allowed rows become in-app or nothing here.
    const bool allowed = internal() ? row.allow_internal : row.allow_public;
    // Rows that navigation simply lets through need an action here, because the page would
    // otherwise appear nowhere. An about: page has nothing to show, so it is dropped.
    if (allowed) {
      if (row.url.starts_with("about:"))
        want = Effect::None;
      else if (row.url.starts_with("tavrin:"))
        want = Effect::Dashboard;  // current host, but no in-app path
      else
        want = Effect::InApp;
    }
    EXPECT_STREQ(name(got), name(want)) << row.url;
    // Only effects inside the main window are checked for bringing it forward; nothing is asserted
    // about it for URLs sent to the opener.
    if (got == Effect::InApp || got == Effect::Dashboard) {
      EXPECT_TRUE(window->visible) << "the main window comes forward for " << row.url;
    }
  }
}

TEST_P(NavigationPolicyTest, InAppNewWindowWithoutContentDoesNothing) {
  app->destroy_window(kMainWindowLabel);
  // Counted after the window is destroyed, so that the destruction itself is not taken for an
  // action of the hook.
  const auto before = app->calls().size();
  EXPECT_EQ(handle_new_window_request(*app, "https://tavrin.test/papers/1"),
            NewWindowResponse::Deny);
  EXPECT_EQ(app->calls().size(), before);
}

TEST_P(NavigationPolicyTest, OpenTrustedExternalUrl) {
  struct Case {
    std::string url;
    std::string reply;  // JSON, or the error text prefixed by "!"
    bool opens;
  };
  // A URL that parses but is not trusted gets the same null as one that was opened, so the reply
  // alone does not tell them apart. Only parse failures are errors: for example, port 65536 is one
  // above the largest port, and 256 does not fit in one part of an IPv4 address.
  const std::vector<Case> cases = {
      {"https://tavrin.test/pricing", "null", true},
      {"https://" + kOutside + "/qr", "null", true},
      {"http://tavrin.test/pricing", "null", false},
      {"https://elsewhere.test/", "null", false},
      {"tavrin.test/pricing", "!relative URL without a base", false},
      {"", "!relative URL without a base", false},
      {"https://", "!empty host", false},
      {"https://xn--zz.test/", "!invalid international domain name", false},
      {"https://tavrin.test:65536/", "!invalid port number", false},
      {"https://1.2.3.256/", "!invalid IPv4 address", false},
      {"https://[1::2::3]/", "!invalid IPv6 address", false},
      {"https://a<b.test/", "!invalid domain character", false},
  };
  for (const auto& c : cases) {
    auto reply = open_trusted_external_url(*app, c.url);
    if (c.reply.starts_with("!")) {
      EXPECT_EQ(reply.kind, platform::InvokeReply::Kind::Error) << c.url;
      // Drops the "!" marker, which belongs to the table and not to the reply.
      EXPECT_EQ(reply.data, c.reply.substr(1)) << c.url;
    } else {
      EXPECT_EQ(reply.kind, platform::InvokeReply::Kind::Json) << c.url;
      EXPECT_EQ(reply.data, c.reply) << c.url;
    }
    // Read for failing rows too, which keeps the opener count in step for the next row.
    EXPECT_EQ(effect() == Effect::Opened, c.opens) << c.url;
  }
}

TEST_P(NavigationPolicyTest, OpenerFailuresAreDropped) {
  // A browser that fails to start must not change the decision: navigation is still refused, since
  // the URL was meant for outside.
  opener->fail_next("no browser");
  EXPECT_FALSE(handle_navigation_request(*app, "https://tavrin.test/pricing"));
  EXPECT_EQ(open_trusted_external_url(*app, "https://tavrin.test/").data, "null");
}

// Expectations in the parameterized tests either hold on both channels or choose by internal().
INSTANTIATE_TEST_SUITE_P(Channels, NavigationPolicyTest, ::testing::Values("public", "internal"));

TEST(RoutePaths, InAppAndSitePrefixes) {
  struct Case {
    const char* path;
    bool in_app;
    bool site;
  };
  // A prefix counts only when the path ends there or goes on with a slash: /t/abc is under /t, but
  // /terms is not. The same rule keeps /workflow from matching /workflow-creatorx. A path may
  // belong to neither group, as the empty path does, while "/" is a site path. No row belongs to
  // both.
  const Case cases[] = {
      {"/papers", true, false},
      {"/papers/", true, false},
      {"/papers/123", true, false},
      {"/papersx", false, false},
      {"/Papers", false, false},
      {"/papers%2F1", false, false},
      {"/workflow", true, false},
      {"/workflow/x", true, false},
      {"/workflow-creator", true, false},
      {"/workflow-creatorx", false, false},
      {"/t", false, true},
      {"/t/abc", false, true},
      {"/terms", false, false},
      {"/", false, true},
      {"", false, false},
      {"/pricing/", false, true},
      {"/docs/a/b", false, true},
      {"/desktop", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_route_path(c.path), c.in_app) << c.path;
    EXPECT_EQ(is_external_site_route_path(c.path), c.site) << c.path;
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell
