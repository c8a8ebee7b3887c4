/*
 * Builds page scripts as text and checks them in two ways, by searching the text and by running it
 * in node against a small fake page. For a node run the test joins a prelude that sets up
 * `window`, the script itself and an epilogue that prints, then compares the printed text with one
 * expected string. The fake location only records what it is asked to do, so the order of the
 * records shows the path the script took. Without node a test skips when it reaches its first run,
 * so text checks placed earlier still count.
 */
#include "desktop_shell/page_scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app_manifest/frontend_assets.hpp"
#include "desktop_shell/channel.hpp"
#include "support/json_string.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

// Runs `script` in node with a minimal page global and answers what it printed; nothing when node
// is missing. The page scripts target the engine, but their logic is plain ECMAScript.
std::optional<std::string> run_in_node(const std::string& prelude, const std::string& script,
                                       const std::string& epilogue) {
  // `command -v` exits non-zero when the shell finds no node. Callers turn the empty optional into
  // a skip, so a missing tool is not a failure.
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  testing::TempFolder temp;
  const auto path = temp.path() / "page.js";
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before node opens it.
  std::ofstream(path) << prelude << "\n" << script << "\n" << epilogue << "\n";
  // Error output is merged in, so a script that throws answers with its stack trace and the failed
  // comparison shows it.
  const std::string command = "node " + path.string() + " 2>&1";
  std::string out;
  // If the pipe cannot be opened the answer is an empty string, not nullopt, so the test fails
  // instead of skipping.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string support_json(const std::string& s) { return support::json_string(s); }

// A page at `href`, recording what the navigation script did with its location.
std::string page_prelude(const std::string& href, bool with_bridge) {
  // `window` is the global object itself, so what a script sets on it is also a plain global.
  // `done` keeps the records in call order.
  std::string p = "const window = globalThis; const done = [];\n";
  p += "const here = new URL(" + support_json(href) + ");\n";
  // `assign` and `reload` do not move the page: `href` keeps answering the starting address,
  // whatever was asked before.
  p += "window.location = { get href() { return here.href; }, get origin() { return here.origin; },"
       " assign(u) { done.push('assign ' + u); }, reload() { done.push('reload'); } };\n";
  // The stub is handed a URL object, hence `u.href`, and it returns normally without navigating.
  if (with_bridge)
    p += "window.__tavrinDesktopNavigateSameOrigin = (u) => { done.push('bridge ' + u.href); };\n";
  return p;
}

// `page` is the address the script runs at, `target` the argument of the generator, and `expected`
// the records joined with '|'.
struct NavCase {
  std::string page;
  std::string target;
  bool new_window;
  std::string expected;
};

TEST(InAppNavigationScript, ResolvesCarriesReturnToAndReloads) {
  // Going to /desktop from another page adds that page's path, query and fragment,
  // percent-encoded, as returnTo. From /desktop itself a non-empty returnTo is carried over,
  // unless the target brings its own, as with /papers; an empty one is dropped. From /notes/1 the
  // target's returnTo=x is replaced by the page's path. A target equal to the current address
  // reloads.
  const std::vector<NavCase> cases = {
      {"https://tavrin.test/papers?tab=1#top", "/desktop?action=about", false,
       "assign https://tavrin.test/desktop?action=about&returnTo=%2Fpapers%3Ftab%3D1%23top"},
      {"https://tavrin.test/desktop?returnTo=%2Fnotes", "/desktop?action=settings", false,
       "assign https://tavrin.test/desktop?action=settings&returnTo=%2Fnotes"},
      {"https://tavrin.test/desktop?returnTo=%2Fnotes", "/desktop?returnTo=%2Fpapers", false,
       "assign https://tavrin.test/desktop?returnTo=%2Fpapers"},
      {"https://tavrin.test/desktop?returnTo=", "/desktop", false,
       "assign https://tavrin.test/desktop"},
      {"https://tavrin.test/notes/1", "/desktop?returnTo=x", false,
       "assign https://tavrin.test/desktop?returnTo=%2Fnotes%2F1"},
      {"https://tavrin.test/papers", "/papers", false, "reload"},
      {"https://tavrin.test/notes/1", "/papers", false, "assign https://tavrin.test/papers"},
      // The new-window form resolves against the page's address and leaves returnTo alone.
      {"https://tavrin.test/notes/1", "https://tavrin.test/desktop?x=1", true,
       "assign https://tavrin.test/desktop?x=1"},
      {"https://tavrin.test/notes/1", "2", true, "assign https://tavrin.test/notes/2"},
  };
  for (const auto& c : cases) {
    const std::string script =
        c.new_window ? new_window_navigation_script(c.target) : in_app_navigation_script(c.target);
    auto out = run_in_node(page_prelude(c.page, false), script, "console.log(done.join('|'));");
    // The skip returns from the whole test, so a missing node ends the loop at its first case.
    if (!out) GTEST_SKIP() << "node is not installed";
    EXPECT_EQ(*out, c.expected) << c.page << " -> " << c.target;
  }
}

TEST(InAppNavigationScript, UsesTheBridgeAndFallsBackWhenItThrows) {
  auto out = run_in_node(page_prelude("https://tavrin.test/notes", true),
                         in_app_navigation_script("/papers"), "console.log(done.join('|'));");
  if (!out) GTEST_SKIP() << "node is not installed";
  // The bridge left the address as it was, so the script goes on and assigns.
  EXPECT_EQ(*out, "bridge https://tavrin.test/papers|assign https://tavrin.test/papers");

  // The page starts without the stub and gets a bridge that throws a plain string. Replacing
  // console.warn puts the warning in the same list as the assign, which proves their order;
  // console.log stays real for the epilogue.
  const std::string throwing = page_prelude("https://tavrin.test/notes", false) +
                               "window.__tavrinDesktopNavigateSameOrigin = () => { throw 'boom'; };"
                               "console.warn = (...a) => done.push('warn ' + a.join(' '));";
  out = run_in_node(throwing, in_app_navigation_script("/papers"), "console.log(done.join('|'));");
  EXPECT_EQ(*out,
            "warn [Tavrin Desktop] in-app navigation failed, fallback to direct location assign: "
            "boom|assign https://tavrin.test/papers");
}

TEST(InitializationScript, FreezesTheDesktopInformation) {
  // The quote and the newline in the channel test the escaping. The override outlives the call, so
  // the build's settings are put back as soon as the script has been generated.
  override_host_settings_for_tests({"pub\"lic\nx", "tavrin.test", "tavrin-qa.quenlo.test"});
  const std::string script = desktop_initialization_script("0.1.12", BridgeHost::MainContent);
  override_host_settings_for_tests(HostSettings::from_build());
  EXPECT_TRUE(
      script.starts_with("\nwindow.__TAVRIN_DESKTOP_INFO__ = Object.freeze({\n  version: "
                         "\"0.1.12\",\n  platform: \"linux-x86_64\",\n"));
  // A placeholder name still in the text would mean that its value was not filled in.
  EXPECT_EQ(script.find("__TAVRIN_DESKTOP_DIAGNOSTICS_VERSION__"), std::string::npos);
  // The update tooltip's identical copy follows the information, before the bridge.
  const auto tooltip = app_manifest::plain_script("/update-tooltip.js");
  // An empty asset would reduce the search below to a few characters of punctuation.
  ASSERT_FALSE(tooltip.empty());
  EXPECT_NE(script.find("});\n" + std::string(tooltip) + "\n"), std::string::npos);
  // The tooltip script only installs listeners at start; the bridge leaves about:blank alone.
  auto out = run_in_node(
      "'use strict'; const window = globalThis; window.addEventListener = () => {};"
      "const document = { addEventListener() {} };"
      "window.location = { href: 'about:blank' };",
      script,
      "try { window.__TAVRIN_DESKTOP_INFO__.version = 'x'; } catch (e) {}"
      "console.log(JSON.stringify(window.__TAVRIN_DESKTOP_INFO__));"
      "console.log(typeof window.__tavrinDesktopSetUpdateTooltip);");
  if (!out) GTEST_SKIP() << "node is not installed";
  // The prelude opens in strict mode, so writing to the frozen object throws; the epilogue
  // swallows that and the version still prints as 0.1.12. JSON.stringify escapes the channel
  // again, which is why \" and \n appear literally in the raw string.
  EXPECT_EQ(*out, R"({"version":"0.1.12","platform":"linux-x86_64","channel":"pub\"lic\nx",)"
                  R"("desktopDiagnosticsVersion":2,"desktopAnalyticsVersion":1,)"
                  R"("desktopUtilityControlsVersion":1})"
                  "\nfunction");
}

TEST(InitializationScript, TheBridgeAddsTheToolbarStripOnlyInMainContent) {
  const struct {
    BridgeHost host;
    const char* toolbar;
  } cases[] = {{BridgeHost::MainContent, "const TOOLBAR_HEIGHT = 44;"},
               {BridgeHost::SettingsWindow, "const TOOLBAR_HEIGHT = 0;"}};
  for (const auto& c : cases) {
    const std::string script = desktop_initialization_script("0.1.12", c.host);
    // The height is written into the script as a number, 44 or 0, so the host can be told from the
    // text without running it.
    EXPECT_NE(script.find(c.toolbar), std::string::npos) << c.toolbar;
    EXPECT_EQ(script.find("__TAVRIN_DESKTOP_TOOLBAR_HEIGHT__"), std::string::npos);
  }
}

TEST(PushScripts, ValuesAreJsonLiterals) {
  EXPECT_EQ(toolbar_state_script(false),
            R"(window.__tavrinDesktopSetToolbarState?.({"showSidebarToggle":false});)");
  EXPECT_EQ(
      navigation_state_script(false, true),
      R"(window.__tavrinDesktopSetNavigationState?.({"canGoBack":false,"canGoForward":true});)");
  // The keys come out in alphabetical order, not in the order of the struct, and the integer -2 is
  // stored as a double and prints as -2.0.
  EXPECT_EQ(toolbar_overlay_script(true, DesktopToolbarTooltip{1.5, -2, "</script>\"", "a\nb"}),
            R"(window.__tavrinDesktopSetUpdateTooltip?.({"open":true,"tooltip":{"notes":"a\nb",)"
            R"("title":"</script>\"","x":1.5,"y":-2.0}});)");
  // A page that does not define the function is left alone.
  auto out =
      run_in_node("const window = globalThis;", toolbar_state_script(true), "console.log('ok');");
  if (!out) GTEST_SKIP() << "node is not installed";
  // The epilogue runs after the script, so a lone "ok" shows that the call neither threw nor
  // printed.
  EXPECT_EQ(*out, "ok");
}

}  // namespace
}  // namespace tavrin::desktop_shell
