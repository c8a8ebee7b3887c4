/*
 * Checks what the backend does around a page's content: serving it and its scripts, running
 * start-up scripts, and asking hooks about navigations and new windows. Each case stores its
 * pages, opens one window filled by one view, and waits for the page to report back through IPC.
 * Where hooks are set, what they were asked on the native side is compared too. The cases close
 * their window at the end, and the last one relies on no other being left open.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tavrin::e2e {
namespace {

using platform::NewWindowResponse;
using platform::PageLoadEvent;
using platform::WebViewSettings;

// The view's label and bounds are overwritten here; a test finds the view again under the window's
// label with -view added.
std::shared_ptr<platform::Window> window_with_view(const std::string& label,
                                                   WebViewSettings settings) {
  auto window = make_window(label, 640, 480);
  if (!window) return nullptr;
  settings.label = label + "-view";
  settings.bounds = {{0, 0}, {640, 480}};
  if (!add_view(*window, std::move(settings))) return nullptr;
  return window;
}

TEST(LocalScheme, ServesPagesAndModuleScriptsAndAnswers404) {
  serve("/module.html", R"(<!doctype html><script type="module" src="module.js"></script>)");
  // The type is given because browsers refuse module scripts that don't come as JavaScript, and
  // serve() defaults to HTML.
  serve("/module.js", R"(
    import { answer } from './helper.js';
    const missing = await fetch('missing.js');
    await window.__TAVRIN_SHELL_IPC__.invoke('test:report',
        { name: 'module', value: { answer, missing: missing.status } });)",
        "text/javascript");
  serve("/helper.js", "export const answer = 42;", "text/javascript");
  harness().reports.clear();
  WebViewSettings settings;
  settings.url = "module.html";
  auto window = window_with_view("module", settings);
  ASSERT_TRUE(window);
  const Report* report = wait_report("module");
  ASSERT_NE(report, nullptr);
  // The 42 shows that the import of helper.js worked; missing.js was never stored, so its fetch
  // gets 404.
  EXPECT_EQ(report->value, (nlohmann::json{{"answer", 42}, {"missing", 404}}));
  EXPECT_EQ(report->caller.url, "tavrin://localhost/module.html");
  EXPECT_TRUE(window->close());
}

struct FramesCase {
  const char* name;
  std::string (*url)(const std::string&);
};

class InitScripts : public testing::TestWithParam<FramesCase> {};

TEST_P(InitScripts, RunInTheTopFrameOnlyBeforeThePage) {
  // The page keeps an existing list, so without the start-up scripts the report would hold just
  // 'page'. Its listener is in place before the iframe is parsed, so the child's message can't be
  // missed.
  serve("/frames.html", R"(<!doctype html><script>
    window.__order = window.__order || [];
    window.__order.push('page');
    window.addEventListener('message', (e) => window.__TAVRIN_SHELL_IPC__.invoke('test:report',
        { name: 'frames', value: { top: window.__order, child: e.data } }));
    </script><iframe src="frame-child.html"></iframe>)");
  serve("/frame-child.html", R"(<script>
    parent.postMessage({ order: window.__order === undefined ? null : window.__order,
                         entry: typeof window.__TAVRIN_SHELL_IPC__ }, '*');</script>)");
  harness().reports.clear();
  WebViewSettings settings;
  settings.url = GetParam().url("/frames.html");
  // The first script notes the type of the IPC entry, which shows whether the entry exists before
  // the start-up scripts run.
  settings.initialization_scripts = {
      "window.__order = ['init1:' + typeof window.__TAVRIN_SHELL_IPC__];",
      "window.__order.push('init2');",
  };
  auto window = window_with_view(std::string("frames-") + GetParam().name, settings);
  ASSERT_TRUE(window);
  const Report* report = wait_report("frames");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->value["top"], (nlohmann::json{"init1:object", "init2", "page"}));
  // The child frame has neither the list nor the IPC entry; its script sends null for the
  // undefined list so that the key survives as JSON.
  EXPECT_EQ(report->value["child"], (nlohmann::json{{"order", nullptr}, {"entry", "undefined"}}));
  EXPECT_TRUE(window->close());
}

INSTANTIATE_TEST_SUITE_P(Origins, InitScripts,
                         testing::Values(FramesCase{"local", local_url},
                                         FramesCase{"http", http_url}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NavigationHook, SeesTopLevelNavigationsOnlyAndCanDenyThem) {
  // The frame loads twice before the page reports: the first load switches it to nav-sub2.html,
  // the second sends the report. A hook call for either would therefore be in the list by then.
  serve("/nav.html", R"(<!doctype html><iframe id="f" src="nav-sub.html"></iframe><script>
    let loads = 0;
    document.getElementById('f').addEventListener('load', () => {
      if (++loads === 1) document.getElementById('f').src = 'nav-sub2.html';
      else window.__TAVRIN_SHELL_IPC__.invoke('test:report', { name: 'nav-ready', value: loads });
    });</script>)");
  serve("/nav-sub.html", "<p>sub</p>");
  serve("/nav-sub2.html", "<p>sub 2</p>");
  serve("/nav-denied.html", "<p>never shown</p>");
  serve("/nav-next.html", "<p>next</p>");
  harness().reports.clear();
  std::vector<std::string> seen;
  std::vector<std::pair<PageLoadEvent, std::string>> loads;
  WebViewSettings settings;
  settings.url = "nav.html";
  settings.on_navigation = [&](const std::string& url) {
    seen.push_back(url);
    return url.find("denied") == std::string::npos;
  };
  settings.on_page_load = [&](platform::WebView&, PageLoadEvent event, const std::string& url) {
    loads.emplace_back(event, url);
  };
  auto window = window_with_view("nav", settings);
  ASSERT_TRUE(window);
  ASSERT_NE(wait_report("nav-ready"), nullptr);
  auto view = harness().app->webview("nav-view");
  ASSERT_TRUE(view);

  ASSERT_TRUE(view->eval("location.href = 'nav-denied.html';"));
  // The two entries are nav.html and the denied address; a counted sub-frame would make it more.
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  // Gives a load that was let through by mistake time to change the address.
  pump_for(300ms);
  EXPECT_EQ(view->url(), "tavrin://localhost/nav.html");

  ASSERT_TRUE(view->navigate("nav-next.html"));
  // Waits until the newest event is the finish of the new page, so its navigation is in the list
  // when compared.
  ASSERT_TRUE(pump_until([&] {
    return !loads.empty() &&
           loads.back() == std::pair{PageLoadEvent::Finished, local_url("/nav-next.html")};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{local_url("/nav.html"), local_url("/nav-denied.html"),
                                            local_url("/nav-next.html")}));
  EXPECT_EQ(loads.front(), (std::pair{PageLoadEvent::Started, local_url("/nav.html")}));
  EXPECT_NE(std::find(loads.begin(), loads.end(),
                      std::pair{PageLoadEvent::Finished, local_url("/nav.html")}),
            loads.end());
  EXPECT_TRUE(window->close());
}

TEST(NewWindowHook, ReachedByWindowOpenAndTargetBlank) {
  serve("/popups.html",
        R"(<!doctype html><a id="a" href="popup-b.html" target="_blank">b</a><script>
    window.open('popup-a.html');
    document.getElementById('a').click();
    window.__TAVRIN_SHELL_IPC__.invoke('test:report', { name: 'popups', value: 1 });
    </script>)");
  harness().reports.clear();
  std::vector<std::string> asked;
  WebViewSettings settings;
  settings.url = "popups.html";
  settings.on_new_window = [&](const std::string& url) {
    asked.push_back(url);
    return NewWindowResponse::Deny;
  };
  auto window = window_with_view("popups", settings);
  ASSERT_TRUE(window);
  ASSERT_NE(wait_report("popups"), nullptr);
  // The link's decision may come after the page's report.
  EXPECT_TRUE(pump_until([&] { return asked.size() >= 2; })) << asked.size();
  // The order of the two requests isn't relied on, so they are sorted before comparing.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked,
            (std::vector<std::string>{local_url("/popup-a.html"), local_url("/popup-b.html")}));
  EXPECT_EQ(harness().app->webview("popups-view")->url(), local_url("/popups.html"));
  // Counts the whole app's windows, so one left open by an earlier case would show up here.
  EXPECT_EQ(harness().app->windows().size(), 1u);
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace tavrin::e2e
