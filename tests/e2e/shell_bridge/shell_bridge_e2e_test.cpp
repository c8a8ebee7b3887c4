// The shell bridge script in the real program under Xvfb, against a loopback stand-in for the web
// application. Each test checks what reached the shell: the commands the program was asked to
// serve, what the recording opener was asked to open, and what the toolbar page was pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_shell/page_scripts.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/report_field.hpp"
#include "e2e/shell_bridge/stand_in.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::field;
using tavrin::e2e::kStandInHost;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::run_command;
using namespace std::chrono_literals;

std::string at(const std::string& path) { return kStandInHost + path; }

// True when `text` names the case `name`: the case's URLs end in "case=<name>".
bool of_case(const std::string& text, const std::string& name) {
  return text.ends_with("case=" + name);
}

class ShellBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken"; }

  // Starts the program on the stand-in and waits for its content page and its toolbar.
  std::unique_ptr<ProgramRun> start() {
    auto program = std::make_unique<ProgramRun>(
        root.path(),
        std::vector<std::pair<std::string, std::string>>{{"TAVRIN_E2E_HOST", kStandInHost},
                                                         {"TAVRIN_E2E_RECORD_OPENER", "1"},
                                                         {"TAVRIN_E2E_REPORT_COMMANDS", "1"}});
    EXPECT_TRUE(wait_landed(*program, at("/papers"))) << "the start page never loaded";
    EXPECT_TRUE(program->wait_report("ready")) << "the toolbar page never loaded";
    return program;
  }

  static bool wait_landed(const ProgramRun& program, const std::string& href,
                          std::size_t count = 1) {
    return static_cast<bool>(program.wait_report_if(
        "ipc",
        [&](const json&) {
          std::size_t seen = 0;
          for (const auto& l : landed(program)) seen += l.value("landed", "") == href;
          return seen >= count;
        },
        60s));
  }

  // Page reports of the content web view that hold `key`.
  static std::vector<json> payloads(const ProgramRun& program, const std::string& key) {
    std::vector<json> found;
    for (const auto& r : program.reports("ipc")) {
      if (r.value("webview", "") == "main-content" && r["payload"].is_object() &&
          r["payload"].contains(key))
        found.push_back(r["payload"]);
    }
    return found;
  }
  static std::vector<json> landed(const ProgramRun& program) { return payloads(program, "landed"); }
  static std::vector<std::vector<std::string>> warnings(const ProgramRun& program) {
    std::vector<std::vector<std::string>> found;
    for (const auto& p : payloads(program, "warn")) found.push_back(p["warn"]);
    return found;
  }

  // The payloads of `command` that the content web view sent, in the order they were served.
  static std::vector<json> commands(const ProgramRun& program, const std::string& command) {
    std::vector<json> found;
    for (const auto& r : program.reports("command")) {
      if (r.value("command", "") == command && r.value("webview", "") == "main-content")
        found.push_back(r);
    }
    return found;
  }
  template <class Match>
  static std::optional<json> wait_command(const ProgramRun& program, const std::string& command,
                                          Match match, std::chrono::milliseconds timeout = 30s) {
    return program.wait_report_if(
        "command",
        [&](const json& r) {
          return r.value("command", "") == command && r.value("webview", "") == "main-content" &&
                 match(r);
        },
        timeout);
  }
  static std::vector<std::string> opened(const ProgramRun& program) {
    std::vector<std::string> urls;
    for (const auto& r : program.reports("opened")) urls.push_back(r["url"]);
    return urls;
  }

  // Evaluates `script` in `webview` and waits for its report {case: name, ...}.
  static json run_case(const ProgramRun& program, const std::string& name,
                       const std::string& script, const std::string& webview = "main-content") {
    program.eval(webview, script);
    auto r = program.wait_report_if(
        "ipc",
        [&](const json& r) {
          return r["payload"].is_object() && r["payload"].value("case", "") == name;
        },
        30s);
    if (r) return (*r)["payload"];
    ADD_FAILURE() << "the case " << name << " never reported";
    return json{{"missing", name}};
  }

  tavrin::testing::TempFolder root;
  tavrin::e2e::StandIn stand_in;
};

constexpr const char* kFlags[] = {
    "__tavrinDesktopNewWindowPolicyInstalled", "__tavrinDesktopNotificationBridgeInstalled",
    "__tavrinDesktopToolbarMenuInstalled",     "__tavrinDesktopNavigationBridgeInstalled",
    "__tavrinDesktopUpdaterBridgeInstalled",   "__tavrinDesktopUpdateDialogPatchInstalled",
    "__tavrinDesktopNotFoundGuardInstalled",   "__tavrinDesktopContextMenuBridgeInstalled",
};

// What the bridge set up in the page: root class, capabilities, flags, published function, menus.
std::string installed_probe(const std::string& name) {
  std::string flags = json(std::vector<std::string>(std::begin(kFlags), std::end(kFlags))).dump();
  return "window.__e2eReport({case: " + json(name).dump() +
         ", root: document.documentElement.className,"
         " caps: window.__TAVRIN_DESKTOP_CAPABILITIES__ ?? null,"
         " flags: " +
         flags +
         ".filter((f) => window[f] === true).length,"
         " navigate: typeof window.__tavrinDesktopNavigateSameOrigin,"
         " menus: document.querySelectorAll('.tavrin-desktop-toolbar-menu').length});";
}

const json kBridgeCapabilities = {{"nativeFileDialogs", true},
                                  {"nativeFileDialogsVersion", 2},
                                  {"zoteroLibrary", true},
                                  {"desktopDiagnosticsVersion", 2}};

std::string notify(const json& detail) {
  return "window.dispatchEvent(new CustomEvent('tavrin-desktop:notify', {detail: " + detail.dump() +
         "}));";
}

TEST_F(ShellBridge, InstallsOnceMergesTheCapabilitiesAndSendsNonAppPagesAway) {
  auto program = start();
  auto installed = run_case(*program, "installed", installed_probe("installed"));
  EXPECT_EQ(field(installed, "root", "installed"), "tavrin-desktop-shell");
  EXPECT_EQ(field(installed, "caps", "installed"), kBridgeCapabilities);
  EXPECT_EQ(field(installed, "flags", "installed"), 8);
  EXPECT_EQ(field(installed, "navigate", "installed"), "function");
  EXPECT_EQ(field(installed, "menus", "installed"), 1);

  // The whole initialisation script once more in the same document, over capabilities the page
  // set itself: the page's own key stays, the bridge's four win, and nothing is installed twice.
  const std::string script = tavrin::desktop_shell::desktop_initialization_script(
      "0.1.12", tavrin::desktop_shell::BridgeHost::MainContent);
  auto again = run_case(
      *program, "again",
      "window.__TAVRIN_DESKTOP_CAPABILITIES__ = {zoteroLibrary: false, own: 'kept'};" + script +
          notify({{"title", "once"}}) + notify({{"title", "after"}}) + installed_probe("again"));
  json merged = kBridgeCapabilities;
  merged["own"] = "kept";
  EXPECT_EQ(field(again, "caps", "again"), merged);
  EXPECT_EQ(field(again, "menus", "again"), 1);
  ASSERT_TRUE(wait_command(*program, "send_web_notification",
                           [](const json& r) { return r["payload"]["title"] == "after"; }));
  std::size_t once = 0;
  for (const auto& c : commands(*program, "send_web_notification"))
    once += c["payload"]["title"] == "once";
  EXPECT_EQ(once, 1u) << "one notification listener";

  // A document at "/" (the shell's own hook never lets one load, so the page moves there without
  // the bridge's history patch and runs the script again): its address goes to the shell, and the
  // window returns to the dashboard home without a new history entry.
  const auto before = landed(*program).size();
  program->eval("main-content",
                "History.prototype.pushState.call(history, null, '', '/');"
                "document.documentElement.classList.remove('tavrin-desktop-shell');"
                "window.__TAVRIN_DESKTOP_CAPABILITIES__ = undefined;" +
                    script +
                    "window.__e2eReport({case: 'root', root: document.documentElement.className,"
                    " caps: window.__TAVRIN_DESKTOP_CAPABILITIES__});");
  auto root_case = program->wait_report_if(
      "ipc", [](const json& r) { return r["payload"].value("case", "") == "root"; }, 30s);
  ASSERT_TRUE(root_case);
  EXPECT_EQ(field(*root_case, json::json_pointer("/payload/root"), "root"), "tavrin-desktop-shell");
  EXPECT_EQ(field(*root_case, json::json_pointer("/payload/caps"), "root"), kBridgeCapabilities);
  auto sent = wait_command(*program, "open_trusted_external_url",
                           [](const json& r) { return r["payload"]["url"] == at("/"); });
  ASSERT_TRUE(sent) << "the root page was not handed to the shell";
  EXPECT_TRUE(program->wait_report_if(
      "opened", [](const json& r) { return r["url"] == at("/"); }, 20s));
  ASSERT_TRUE(wait_landed(*program, at("/papers"), 2)) << "the window did not return home";
  EXPECT_EQ(landed(*program).size(), before + 1);
  // One entry for "/", which the return home replaced.
  EXPECT_EQ(field(landed(*program).back(), "historyLength", "landed"),
            field(landed(*program).front(), "historyLength", "landed").get<int>() + 1);
}

TEST_F(ShellBridge, LeavesTheBlankPageAlone) {
  auto program = start();
  program->eval("main-content", "location.href = 'about:blank';");
  // The blank page has no script of its own to say it is there, so ask until it answers.
  std::optional<json> blank;
  for (int attempt = 0; attempt < 60 && !blank; ++attempt) {
    program->eval("main-content", R"JS(
      if (location.href === 'about:blank') {
        window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {case: 'blank',
          root: document.documentElement.className,
          info: typeof window.__TAVRIN_DESKTOP_INFO__,
          caps: typeof window.__TAVRIN_DESKTOP_CAPABILITIES__,
          navigate: typeof window.__tavrinDesktopNavigateSameOrigin,
          open: String(window.open).includes('[native code]')});
        document.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
      })JS");
    blank = program->wait_report_if(
        "ipc", [](const json& r) { return r["payload"].value("case", "") == "blank"; }, 1s);
  }
  ASSERT_TRUE(blank) << "the blank page never answered";
  const auto& got = field(*blank, "payload", "blank");
  EXPECT_EQ(field(got, "info", "blank"), "object") << "the initialisation script ran there";
  EXPECT_EQ(field(got, "root", "blank"), "");
  EXPECT_EQ(field(got, "caps", "blank"), "undefined");
  EXPECT_EQ(field(got, "navigate", "blank"), "undefined");
  EXPECT_EQ(field(got, "open", "blank"), true);
  EXPECT_TRUE(commands(*program, "show_desktop_context_menu").empty());
}

// A link clicked in the page, or a window.open call, with what should reach the shell. Every URL of
// a case ends in "case=<name>", so what the shell received is told apart by case.
struct LinkCase {
  std::string name;
  std::string script;
  std::vector<std::string> trusted;  // open_trusted_external_url
  std::vector<std::string> opened;   // the system opener
  std::vector<std::string> warned;   // the URL of a console warning
  std::vector<std::string> other;    // plugin:opener|open_url from the opener's own link script
  json report;                       // keys the case's own report must hold
};

std::string click(const std::string& name, const std::string& href, const json& attributes,
                  const json& init = json::object(), bool page_keeps = false) {
  return "{const a = document.createElement('a'); a.textContent = " + json(name).dump() +
         "; a.href = " + json(href).dump() + "; const attrs = " + attributes.dump() +
         "; for (const k in attrs) a.setAttribute(k, attrs[k]); document.body.appendChild(a);" +
         (page_keeps ? "a.addEventListener('click', (e) => e.preventDefault());" : "") +
         "a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true,"
         " composed: true, button: 0}, " +
         init.dump() + ")));" + "window.__e2eReport({case: " + json(name).dump() +
         ", target: a.getAttribute('target'), rel: a.getAttribute('rel')});}";
}

std::string open_window(const std::string& name, const std::string& url,
                        const std::string& target = "") {
  return "{const r = window.open(" + json(url).dump() +
         (target.empty() ? "" : ", " + json(target).dump()) +
         "); window.__e2eReport({case: " + json(name).dump() +
         ", returned: r === window ? 'window' : r === null ? 'null' : typeof r,"
         " href: location.href});}";
}

TEST_F(ShellBridge, LinksAndWindowOpenGoWhereThePolicySays) {
  auto program = start();
  // Off the dashboard home, so that a redirect home is a navigation and not a reload.
  run_case(*program, "moved",
           "history.pushState(null, '', '/notes');"
           "window.__e2eReport({case: 'moved'});");
  const std::string untrusted = "https://untrusted.invalid/x?case=";
  const std::vector<LinkCase> cases = {
      {"site",
       click("site", "/pricing?case=site", json::object()),
       {at("/pricing?case=site")},
       {at("/pricing?case=site")},
       {},
       {},
       {}},
      // Modifier keys leave the click to the page and the shell: here the opener's link script.
      {"site-ctrl",
       click("site-ctrl", "/pricing?case=site-ctrl", json::object(), {{"ctrlKey", true}}),
       {},
       {},
       {},
       {at("/pricing?case=site-ctrl")},
       {}},
      {"site-shift",
       click("site-shift", "/docs?case=site-shift", json::object(), {{"shiftKey", true}}),
       {},
       {},
       {},
       {at("/docs?case=site-shift")},
       {}},
      {"in-app-blank",
       click("in-app-blank", "/notes/1?case=in-app-blank",
             {{"target", "_blank"}, {"rel", "noopener"}}, json::object(), true),
       {},
       {},
       {},
       {},
       {{"target", nullptr}, {"rel", nullptr}}},
      {"trusted-blank",
       click("trusted-blank", "https://open.weixin.qq.com/x?case=trusted-blank",
             {{"target", "_blank"}}),
       {"https://open.weixin.qq.com/x?case=trusted-blank"},
       {"https://open.weixin.qq.com/x?case=trusted-blank"},
       {},
       {},
       {}},
      // Forwarded whatever the scheme; the shell drops plain http.
      {"trusted-http",
       click("trusted-http", "http://pay.weixin.qq.com/x?case=trusted-http",
             {{"target", "_blank"}}),
       {"http://pay.weixin.qq.com/x?case=trusted-http"},
       {},
       {},
       {},
       {}},
      {"product-blank",
       click("product-blank", "https://docs.quenlo.test/x?case=product-blank",
             {{"target", "_blank"}}),
       {"https://docs.quenlo.test/x?case=product-blank"},
       {"https://docs.quenlo.test/x?case=product-blank"},
       {},
       {},
       {}},
      {"untrusted-blank",
       click("untrusted-blank", untrusted + "untrusted-blank", {{"target", "_blank"}}),
       {},
       {},
       {untrusted + "untrusted-blank"},
       {},
       {}},
      {"open-site",
       open_window("open-site", "/docs?case=open-site"),
       {at("/docs?case=open-site")},
       {at("/docs?case=open-site")},
       {},
       {},
       {{"returned", "null"}}},
      {"open-product",
       open_window("open-product", "https://quenlo.test/d?case=open-product"),
       {"https://quenlo.test/d?case=open-product"},
       {"https://quenlo.test/d?case=open-product"},
       {},
       {},
       {{"returned", "null"}}},
      {"open-untrusted",
       open_window("open-untrusted", untrusted + "open-untrusted"),
       {},
       {},
       {untrusted + "open-untrusted"},
       {},
       {{"returned", "null"}}},
      {"open-in-app",
       open_window("open-in-app", "/notes/2?case=open-in-app"),
       {},
       {},
       {},
       {},
       {{"returned", "window"}, {"href", at("/notes/2?case=open-in-app")}}},
  };
  for (const auto& c : cases) {
    auto got = run_case(*program, c.name, c.script);
    for (const auto& [key, value] : c.report.items())
      EXPECT_EQ(field(got, key, c.name), value) << c.name << ": " << key << " in " << got.dump();
  }
  // The positive outcomes arrive first; then each case's full record is compared.
  for (const auto& c : cases) {
    for (const auto& url : c.opened) {
      EXPECT_TRUE(program->wait_report_if(
          "opened", [&](const json& r) { return r["url"] == url; }, 20s))
          << c.name << ": " << url << " never reached the opener";
    }
    for (const auto& url : c.other) {
      EXPECT_TRUE(wait_command(*program, "plugin:opener|open_url", [&](const json& r) {
        return r["payload"]["url"] == url;
      })) << c.name;
    }
  }
  for (const auto& c : cases) {
    std::vector<std::string> trusted, other, seen_opened, warned;
    for (const auto& r : commands(*program, "open_trusted_external_url")) {
      if (of_case(r["payload"]["url"], c.name)) trusted.push_back(r["payload"]["url"]);
    }
    for (const auto& r : commands(*program, "plugin:opener|open_url")) {
      if (of_case(r["payload"]["url"], c.name)) other.push_back(r["payload"]["url"]);
    }
    for (const auto& url : opened(*program)) {
      if (of_case(url, c.name)) seen_opened.push_back(url);
    }
    const std::string blocked = c.name.starts_with("open-")
                                    ? "[Tavrin Desktop] blocked untrusted window.open URL:"
                                    : "[Tavrin Desktop] blocked untrusted external URL:";
    for (const auto& w : warnings(*program)) {
      if (w.size() == 2 && w[0].starts_with("[Tavrin Desktop] blocked") && of_case(w[1], c.name)) {
        EXPECT_EQ(w[0], blocked) << c.name;
        warned.push_back(w[1]);
      }
    }
    EXPECT_EQ(trusted, c.trusted) << c.name;
    EXPECT_EQ(other, c.other) << c.name;
    EXPECT_EQ(seen_opened, c.opened) << c.name;
    EXPECT_EQ(warned, c.warned) << c.name;
  }
  EXPECT_EQ(landed(*program).size(), 1u) << "no case loaded a page";
}

TEST_F(ShellBridge, SameOriginNavigationStaysInThePage) {
  auto program = start();
  run_case(*program, "moved",
           "history.pushState(null, '', '/notes');"
           "window.__e2eReport({case: 'moved'});");
  const auto navigated = [&](const std::string& href) {
    return program->wait_report_if(
        "ipc", [&](const json& r) { return r["payload"].value("navigate", "") == href; }, 20s);
  };

  // A same-origin link that is not in-app, and window.open of such a path: both go home, as a
  // navigate event the page may take over (here it does).
  run_case(*program, "cancel",
           "window.__e2eCancelNavigate = true; window.__e2eReport({case: 'cancel'});");
  run_case(*program, "terms", click("terms", "/terms?case=terms", json::object()));
  EXPECT_TRUE(navigated("/papers")) << "the other path did not lead home";
  auto open_other = run_case(*program, "open-other", open_window("open-other", "/terms?x=1"));
  EXPECT_EQ(field(open_other, "returned", "open-other"), "null");
  EXPECT_EQ(field(open_other, "href", "open-other"), at("/notes"))
      << "the page took the navigation over";
  auto cancelled = run_case(*program, "nav-cancelled",
                            "window.__tavrinDesktopNavigateSameOrigin('/notes/3#top');"
                            "window.__e2eReport({case: 'nav-cancelled', href: location.href});");
  EXPECT_TRUE(navigated("/notes/3#top"));
  EXPECT_EQ(field(cancelled, "href", "nav-cancelled"), at("/notes"));

  // Not taken over: a matching link on the page is clicked, otherwise history moves on.
  auto linked = run_case(*program, "nav-link", R"JS(
    window.__e2eCancelNavigate = false;
    const a = document.createElement('a');
    a.href = '/notes/4?x=1';
    let clicked = false;
    a.addEventListener('click', (e) => { clicked = true; e.preventDefault(); });
    document.body.appendChild(a);
    window.__tavrinDesktopNavigateSameOrigin('/notes/4?x=1');
    window.__e2eReport({case: 'nav-link', clicked, href: location.href});
  )JS");
  EXPECT_EQ(field(linked, "clicked", "nav-link"), true);
  EXPECT_EQ(field(linked, "href", "nav-link"), at("/notes"))
      << "the page's own link handling decides";
  auto pushed = run_case(*program, "nav-push",
                         "window.__tavrinDesktopNavigateSameOrigin('/notes/5?y=2');"
                         "window.__e2eReport({case: 'nav-push', href: location.href});");
  EXPECT_EQ(field(pushed, "href", "nav-push"), at("/notes/5?y=2"));

  // A named window goes to the page's previous window.open and from there to the shell's
  // new-window hook, which steers this web view to the in-app page.
  auto named = run_case(*program, "open-named", open_window("open-named", "/notes/6", "side"));
  EXPECT_EQ(field(named, "returned", "open-named"), "null");
  EXPECT_TRUE(navigated("/notes/6")) << "the shell's new-window hook did not steer the page";

  // The page's own address reloads it.
  const auto before = landed(*program).size();
  program->eval("main-content", "window.__tavrinDesktopNavigateSameOrigin(location.href);");
  EXPECT_TRUE(program->wait_report_if(
      "ipc", [&](const json&) { return landed(*program).size() > before; }, 30s))
      << "no reload";
  EXPECT_TRUE(commands(*program, "open_trusted_external_url").empty());
}

TEST_F(ShellBridge, NotificationsAreTrimmedCutAndWhole) {
  auto program = start();
  (void)run_command("dunstctl close-all");
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units
  struct NotifyCase {
    json detail;
    json sent;  // null: nothing is sent
  };
  const NotifyCase cases[] = {
      {{{"title", "  \t "}, {"body", "blank"}}, nullptr},
      {{{"title", std::string(100, 'T')},
        {"body", " " + std::string(300, 'b') + " "},
        {"href", "/papers/7"}},
       {{"title", std::string(80, 'T')}, {"body", std::string(240, 'b')}, {"href", "/papers/7"}}},
      {{{"title", " plain "}, {"body", 0}, {"href", 7}}, {{"title", "plain"}, {"body", ""}}},
      // The emoji's high surrogate would be the 80th unit: the cut drops it instead of leaving
      // half a character, which the shell would refuse.
      {{{"title", std::string(79, 'a') + emoji + "tail"}, {"body", "emoji"}},
       {{"title", std::string(79, 'a')}, {"body", "emoji"}}},
  };
  std::string script;
  for (const auto& c : cases) script += notify(c.detail);
  program->eval("main-content", script + notify({{"title", "sentinel"}}));
  ASSERT_TRUE(wait_command(*program, "send_web_notification",
                           [](const json& r) { return r["payload"]["title"] == "sentinel"; }));
  std::vector<json> sent;
  for (const auto& c : commands(*program, "send_web_notification"))
    if (c["payload"]["title"] != "sentinel") sent.push_back(c["payload"]);
  std::vector<json> expected;
  for (const auto& c : cases)
    if (!c.sent.is_null()) expected.push_back(c.sent);
  EXPECT_EQ(json(sent), json(expected));

  // The emoji case reached the notification daemon as it was sent.
  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    (void)run_command("dunstctl close-all");
    shown = run_command("dunstctl history").find("\"" + std::string(79, 'a') + "\"") !=
            std::string::npos;
    if (!shown) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(shown) << run_command("dunstctl history");
  for (const auto& w : warnings(*program))
    EXPECT_NE(w.at(0), "[Tavrin Desktop] command failed:") << json(w).dump();
}

TEST_F(ShellBridge, HistoryAndDashboardReachTheToolbar) {
  auto program = start();
  // At installation on a dashboard page: the toolbar state, then the navigation state.
  std::vector<std::string> first;
  for (const auto& r : program->reports("command")) {
    if (r.value("webview", "") == "main-content" &&
        r["command"].get<std::string>().starts_with("set_desktop_"))
      first.push_back(r["command"].get<std::string>() + " " + r["payload"].dump());
  }
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], R"(set_desktop_toolbar_state {"showSidebarToggle":true})");
  EXPECT_EQ(first[1], R"(set_desktop_navigation_state {"canGoBack":false,"canGoForward":false})");

  // The toolbar page's functions, replaced by spies that report what they are pushed.
  run_case(*program, "spied", R"JS(
    for (const name of ['__tavrinDesktopSetToolbarState', '__tavrinDesktopSetNavigationState']) {
      window[name] = (state) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {pushed: name, state});
    }
    window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {case: 'spied'});
  )JS",
           "main-toolbar");
  const auto pushed = [&](const std::string& function, const json& state) {
    return program->wait_report_if(
        "ipc",
        [&](const json& r) {
          return r.value("webview", "") == "main-toolbar" &&
                 r["payload"].value("pushed", "") == function && r["payload"]["state"] == state;
        },
        20s);
  };
  // The next navigation state, after those already seen, that the page sent from `path`.
  std::size_t seen = commands(*program, "set_desktop_navigation_state").size();
  const auto navigation = [&](const std::string& path, bool back, bool forward) {
    const json state{{"canGoBack", back}, {"canGoForward", forward}};
    bool found = false;
    program->wait_report_if(
        "command",
        [&](const json&) {
          const auto all = commands(*program, "set_desktop_navigation_state");
          for (std::size_t i = seen; i < all.size() && !found; ++i) {
            if (all[i]["url"] == at(path) && all[i]["payload"] == state) {
              found = true;
              seen = i + 1;
            }
          }
          return found;
        },
        30s);
    return found;
  };

  struct Step {
    const char* script;
    const char* path;
    bool back, forward;
  };
  const Step steps[] = {
      {"history.pushState(null, '', '/notes/a');", "/notes/a", true, false},
      {"history.pushState(null, '', '/notes/b');", "/notes/b", true, false},
      {"history.pushState(null, '', '/notes/c');", "/notes/c", true, false},
      {"history.back();", "/notes/b", true, true},
      // A new entry drops the forward one.
      {"history.pushState(null, '', '/notes/d');", "/notes/d", true, false},
      {"history.replaceState(null, '', '/notes/e');", "/notes/e", true, false},
      {"history.back();", "/notes/b", true, true},
      {"history.forward();", "/notes/e", true, false},
      // Back at an address the list holds twice: the tracker takes its first occurrence.
      {"history.pushState(null, '', '/notes/a');", "/notes/a", true, false},
      {"history.back();", "/notes/e", true, true},
      {"history.forward();", "/notes/a", true, true},
  };
  for (const auto& step : steps) {
    program->eval("main-content", step.script);
    EXPECT_TRUE(navigation(step.path, step.back, step.forward)) << step.script << " " << step.path;
  }
  EXPECT_TRUE(
      pushed("__tavrinDesktopSetNavigationState", {{"canGoBack", true}, {"canGoForward", false}}));

  // The dashboard root goes away (a sign-out): no sidebar toggle, no back or forward.
  program->eval("main-content", "document.querySelector('.tavrin-dashboard-shell').remove();");
  EXPECT_TRUE(wait_command(*program, "set_desktop_toolbar_state", [](const json& r) {
    return r["payload"] == json{{"showSidebarToggle", false}};
  }));
  EXPECT_TRUE(navigation("/notes/a", false, false));
  EXPECT_TRUE(pushed("__tavrinDesktopSetToolbarState", {{"showSidebarToggle", false}}));
  EXPECT_TRUE(
      pushed("__tavrinDesktopSetNavigationState", {{"canGoBack", false}, {"canGoForward", false}}));

  // pushState to a site page pushes nothing: the page goes to the shell and this one reloads.
  const auto pages = landed(*program).size();
  auto site = run_case(*program, "push-site",
                       "history.pushState(null, '', '/pricing?case=push-site');"
                       "window.__e2eReport({case: 'push-site', href: location.href});");
  EXPECT_EQ(field(site, "href", "push-site"), at("/notes/a"));
  EXPECT_TRUE(wait_command(*program, "open_trusted_external_url", [](const json& r) {
    return r["payload"]["url"] == at("/pricing?case=push-site");
  }));
  ASSERT_TRUE(wait_landed(*program, at("/notes/a"))) << "the page did not reload";
  EXPECT_EQ(landed(*program).size(), pages + 1);

  // pushState to a path that is neither in-app nor a site page: home, in place of this entry.
  const auto length = field(landed(*program).back(), "historyLength", "landed");
  program->eval("main-content", "history.pushState(null, '', '/terms');");
  ASSERT_TRUE(wait_landed(*program, at("/papers"), 2)) << "not sent home";
  EXPECT_EQ(field(landed(*program).back(), "historyLength", "landed"), length);

  // Going back to an entry on a site page (one the patch never saw): sent out, and home again.
  program->eval("main-content",
                "History.prototype.pushState.call(history, null, '', '/about?case=popstate');"
                "history.pushState(null, '', '/notes/z'); history.back();");
  EXPECT_TRUE(wait_command(*program, "open_trusted_external_url", [](const json& r) {
    return r["payload"]["url"] == at("/about?case=popstate");
  }));
  EXPECT_TRUE(wait_landed(*program, at("/papers"), 3)) << "not sent home after going back";
}

TEST_F(ShellBridge, SettingsMenuDialogsAndTheUpdaterCheck) {
  auto program = start();
  auto menu = run_case(*program, "menu", R"JS(
    (async () => {
      const menu = document.querySelector('.tavrin-desktop-toolbar-menu');
      const states = [];
      const state = () => {
        const rect = menu.getBoundingClientRect();
        states.push({open: menu.getAttribute('data-open'), shown: getComputedStyle(menu).display,
                     top: rect.top, right: document.documentElement.clientWidth - rect.right});
      };
      const toggle = () => window.dispatchEvent(new CustomEvent('tavrin-desktop:toggle-settings-menu',
                                                                {detail: {x: 500, y: 300}}));
      state();
      toggle(); state();
      toggle(); state();
      toggle(); document.body.click(); state();
      toggle(); document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
      state();
      toggle(); menu.querySelector('[data-menu-action="check-update"]').click(); state();
      window.__e2eReport({case: 'menu', states,
        role: menu.getAttribute('role'), label: menu.getAttribute('aria-label'),
        zIndex: getComputedStyle(menu).zIndex, position: getComputedStyle(menu).position,
        entries: [...menu.children].map((b) => [b.getAttribute('data-menu-action'), b.textContent,
                                                b.getAttribute('role'), b.type])});
    })();
  )JS");
  const json closed = {{"open", "false"}, {"shown", "none"}};
  const json open = {{"open", "true"}, {"shown", "block"}, {"top", 8}, {"right", 12}};
  ASSERT_EQ(field(menu, "states", "menu").size(), 6u) << menu.dump();
  EXPECT_EQ(field(menu, json::json_pointer("/states/0/open"), "menu"), nullptr)
      << "closed before the first toggle";
  EXPECT_EQ(field(menu, json::json_pointer("/states/0/shown"), "menu"), "none");
  // Opens at its own corner whatever x and y say (this shell is no Windows shell).
  for (const auto& [key, value] : open.items())
    EXPECT_EQ(field(menu, json::json_pointer("/states/1/" + key), "menu"), value) << key;
  for (int i = 2; i < 6; ++i) {
    EXPECT_EQ(field(menu, json::json_pointer("/states/" + std::to_string(i) + "/open"), "menu"),
              closed["open"])
        << i;
    EXPECT_EQ(field(menu, json::json_pointer("/states/" + std::to_string(i) + "/shown"), "menu"),
              closed["shown"])
        << i;
  }
  EXPECT_EQ(field(menu, "role", "menu"), "menu");
  EXPECT_EQ(field(menu, "label", "menu"), "设置菜单");
  EXPECT_EQ(field(menu, "zIndex", "menu"), "2147483647");
  EXPECT_EQ(field(menu, "position", "menu"), "fixed");
  EXPECT_EQ(field(menu, "entries", "menu"), json::parse(R"([
    ["report-issue", "问题上报", "menuitem", "button"], ["check-update", "检查更新", "menuitem", "button"],
    ["settings", "设置", "menuitem", "button"], ["about", "关于 Tavrin", "menuitem", "button"]])"));
  auto action = wait_command(*program, "desktop_toolbar_action", [](const json&) { return true; });
  ASSERT_TRUE(action);
  EXPECT_EQ(field(*action, "payload", "desktop_toolbar_action"),
            (json{{"action", "check-update"}}));
  EXPECT_EQ(commands(*program, "desktop_toolbar_action").size(), 1u);

  // A dialog is marked once its text says it is about an update; its close button then hides.
  auto dialogs = run_case(*program, "dialogs", R"JS(
    (async () => {
      const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
      const dialog = (text) => {
        const d = document.createElement('div');
        d.setAttribute('data-slot', 'dialog-content');
        d.append(text);
        const close = document.createElement('button');
        close.setAttribute('data-slot', 'dialog-close');
        d.append(close);
        document.body.append(d);
        return d;
      };
      const seen = (d) => ({marked: d.classList.contains('tavrin-desktop-update-dialog'),
                            close: getComputedStyle(d.lastChild).display});
      const update = dialog('正在检查');
      const other = dialog('其他内容');
      await tick();
      const before = seen(update);
      update.firstChild.data = '发现新版本 1.2.3';
      await tick();
      window.__e2eReport({case: 'dialogs', before, after: seen(update), other: seen(other)});
    })();
  )JS");
  EXPECT_EQ(field(dialogs, json::json_pointer("/before/marked"), "dialogs"), false);
  EXPECT_NE(field(dialogs, json::json_pointer("/before/close"), "dialogs"), "none");
  EXPECT_EQ(field(dialogs, json::json_pointer("/after/marked"), "dialogs"), true);
  EXPECT_EQ(field(dialogs, json::json_pointer("/after/close"), "dialogs"), "none");
  EXPECT_EQ(field(dialogs, json::json_pointer("/other/marked"), "dialogs"), false);
  EXPECT_NE(field(dialogs, json::json_pointer("/other/close"), "dialogs"), "none");

  // The page API's updater check goes through the program's own check, and its failure reaches
  // the caller.
  auto check = run_case(*program, "check", R"JS(
    window.__TAVRIN_SHELL__.updater.check().then(
      (resolved) => window.__e2eReport({case: 'check', resolved}),
      (error) => window.__e2eReport({case: 'check', rejected: typeof error === 'string' ? error : 'not a text'}));
  )JS");
  auto sent = wait_command(*program, "check_desktop_update", [](const json&) { return true; });
  ASSERT_TRUE(sent);
  EXPECT_EQ(field(*sent, "payload", "check_desktop_update"), json::object());
  if (check.contains("resolved")) {
    EXPECT_TRUE(field(check, json::json_pointer("/resolved/available"), "check").is_boolean())
        << check.dump();
    for (const auto& [key, value] : field(check, "resolved", "check").items())
      EXPECT_TRUE(key == "available" || key == "version") << key;
  } else {
    ASSERT_TRUE(check.contains("rejected")) << check.dump();
    EXPECT_NE(field(check, "rejected", "check"), "not a text");
    EXPECT_NE(field(check, "rejected", "check"), "");
  }
}

TEST_F(ShellBridge, StartupFocusAndTheNotFoundGuard) {
  auto program = start();
  // What holds the focus once the start-up guard is done, by what the page focused.
  const std::pair<const char*, const char*> focus[] = {
      {"button", "body"}, {"field", "field"}, {"editable", "editable"}};
  for (const auto& [element, settled] : focus) {
    const std::string page = "/notes?focus=" + std::string(element);
    program->eval("main-content", "location.assign(" + json(page).dump() + ");");
    auto got = program->wait_report_if(
        "ipc",
        [&](const json& r) {
          return r["url"] == at(page) && r["payload"].is_object() &&
                 r["payload"].contains("settledFocus");
        },
        30s);
    ASSERT_TRUE(got) << element;
    EXPECT_EQ(field(*got, json::json_pointer("/payload/settledFocus"), element), settled)
        << element;
  }

  // A not-found page elsewhere is replaced by the dashboard home, without a new history entry.
  const auto pages = landed(*program).size();
  program->eval("main-content", "location.assign('/notes/9?notfound=1');");
  ASSERT_TRUE(program->wait_report_if(
      "ipc",
      [&](const json&) {
        return landed(*program).size() > pages &&
               landed(*program).back()["landed"] == at("/papers");
      },
      30s));
  const auto requested = stand_in.requested();
  EXPECT_NE(std::find(requested.begin(), requested.end(), "/notes/9"), requested.end());
  // Three focus pages and the not-found one were pushed; the home replaced the last.
  EXPECT_EQ(field(landed(*program).back(), "historyLength", "landed"),
            field(landed(*program).front(), "historyLength", "landed").get<int>() + 4);
}

TEST_F(ShellBridge, ANotFoundDashboardHomeReloadsOnceAndThenStays) {
  stand_in.mark_not_found("/papers");
  auto program = start();
  auto warned = program->wait_report_if(
      "ipc",
      [](const json& r) { return r["payload"].is_object() && r["payload"].contains("warn"); }, 30s);
  ASSERT_TRUE(warned) << "no warning";
  EXPECT_EQ(field(*warned, json::json_pointer("/payload/warn"), "warned"),
            json{"[Tavrin Desktop] not-found page on the dashboard home persists after a reload; "
                 "left as it is"});
  // The page changes again and is still left alone.
  auto still = run_case(*program, "still", R"JS(
    document.body.append(document.createElement('p'));
    setTimeout(() => window.__e2eReport({case: 'still', href: location.href,
      type: performance.getEntriesByType('navigation')[0].type}), 0);
  )JS");
  EXPECT_EQ(field(still, "href", "still"), at("/papers"));
  EXPECT_EQ(field(still, "type", "still"), "reload");
  const auto requested = stand_in.requested();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/papers"), 2);
  EXPECT_EQ(warnings(*program).size(), 1u);
}

TEST_F(ShellBridge, ARightClickAskedForTheNativeMenuAtTheWindowPosition) {
  auto program = start();
  // The main window's X id, and where its content area starts inside it: the window draws its
  // own frame.
  auto windows = program->ask({{"windows", true}}, "windows");
  ASSERT_TRUE(windows) << "no report of the windows";
  json main;
  for (const auto& w : (*windows)["windows"])
    if (w["label"] == "main") main = w;
  ASSERT_TRUE(main.is_object()) << "no main window on the display";
  const std::string window = std::to_string(main["xid"].get<std::uint64_t>());
  const int left = main["content_origin"][0];
  const int top = main["content_origin"][1];
  // Window points: the content web view starts 44 points down, below the toolbar strip; the text
  // field sits at 100, 100 in the content page.
  const struct {
    int x, y;
    const char* target;
  } clicks[] = {{640, 500, "page"}, {150, 159, "field"}};
  std::size_t menus = 0;
  for (const auto& c : clicks) {
    const std::size_t before = commands(*program, "show_desktop_context_menu").size();
    run_command("xdotool mousemove --window " + window + " " + std::to_string(c.x + left) + " " +
                std::to_string(c.y + top) + " click 3");
    auto asked = program->wait_report_if(
        "command",
        [&](const json&) {
          return commands(*program, "show_desktop_context_menu").size() > before;
        },
        30s);
    ASSERT_TRUE(asked) << c.target;
    const auto last = commands(*program, "show_desktop_context_menu").back();
    EXPECT_EQ(last["payload"], (json{{"x", c.x}, {"y", c.y}})) << c.target;
    EXPECT_EQ(last["window"], "main");
    // The native menu pops up on the main window at the point asked for, and holds the pointer
    // until it closes.
    ASSERT_TRUE(program->wait_report_if(
        "menu-shown", [&](const json&) { return program->reports("menu-shown").size() > menus; },
        30s))
        << c.target;
    const auto shown = program->reports("menu-shown")[menus];
    EXPECT_EQ(shown["window"], "main") << c.target;
    EXPECT_EQ(shown["position"], json::array({c.x, c.y})) << c.target;
    EXPECT_EQ(shown["origin"], json::array({c.x, c.y})) << c.target << ": where it landed";
    run_command("xdotool key Escape");
    ASSERT_TRUE(program->wait_report_if(
        "menu-closed", [&](const json&) { return program->reports("menu-closed").size() > menus; },
        30s));
    ++menus;
  }
  auto seen = payloads(*program, "contextmenu");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(field(seen[1], json::json_pointer("/contextmenu/target"), "contextmenu"), "field");
  for (const auto& s : seen)
    EXPECT_EQ(field(s, json::json_pointer("/contextmenu/prevented"), "contextmenu"), true)
        << s.dump();
  EXPECT_TRUE(payloads(*program, "fieldSawContextmenu").empty())
      << "the page's own handler never sees it";
}

}  // namespace
