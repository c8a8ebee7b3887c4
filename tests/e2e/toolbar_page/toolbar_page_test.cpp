// The built-in toolbar page in WebKitGTK, driven through its page functions and synthetic input
// events, with a scripted shell behind the bridge.
#include <gtest/gtest.h>

#include "scripted_shell.hpp"
#include "updates/update_store.hpp"

namespace tavrin::e2e {
namespace {

using nlohmann::json;

// Expected text after a failed install, compared with the tooltip title, the status text and the
// overlay payload, so the three places must agree on it.
constexpr const char* kFailedTitle = "更新操作未完成，请点击重试或在设置中检查更新";
constexpr const char* kConnectingTitle = "正在连接更新器…";

// The base update state that the tests push or answer with, carrying the full set of keys. Values
// not known yet are null rather than absent, such as totalBytes before a download starts. Tests
// vary it through with(), so a change here shifts the titles and labels they expect, such as the
// 0.2.0 in "立即更新 Tavrin 0.2.0".
const json kAvailable = {
    {"available", true},       {"downloadedBytes", 0}, {"errorCode", nullptr},
    {"installing", false},     {"mandatory", false},   {"minimumSupportedVersion", nullptr},
    {"notes", "修复若干问题"}, {"phase", "available"}, {"policy", "prompt"},
    {"totalBytes", nullptr},   {"version", "0.2.0"}};

// Takes the state by value, so kAvailable itself stays untouched. update() replaces top-level keys
// that exist and adds new ones: with(kAvailable, {{"version", "0.3.0"}}) keeps the phase
// "available" and the notes and changes just the version.
json with(json state, const json& changes) {
  state.update(changes);
  return state;
}

// Gives each test a fresh page while the scripted shell behind it is shared by the tests. Tests
// queue answers in the shell, open the page, act on it through run(), value() and push(), and then
// read what the page sent back from the shell's recorded calls.
class ToolbarPageTest : public ::testing::Test {
 protected:
  // The recorded calls are counted from zero in the tests, so nothing may remain from an earlier
  // one.
  void SetUp() override { shell().reset(); }
  void TearDown() override {
    // The page goes before the shell is cleared, so that a call it makes while closing is not left
    // in the record.
    page.reset();
    shell().reset();
  }

  // Returns once the page has asked for the update state, so an answer for
  // get_desktop_update_state has to be scripted before this call to take effect at the start.
  void open(const std::string& user_agent = {}, const std::string& before = {}) {
    page = open_toolbar(user_agent, before);
    ASSERT_TRUE(page) << "the toolbar page did not start";
  }
  // Runs `script` in the page and waits until it has run.
  void run(const std::string& script) {
    // The function around the script gives it a scope of its own, so two scripts in one test can
    // both declare a const of the same name. The function returns nothing, so the check is that an
    // answer came, not what it was.
    ASSERT_TRUE(page_value(*page->view, "(() => { " + script + " })()")) << script;
  }
  // With no answer the test is marked as failed and goes on with a JSON null, instead of reading
  // an empty optional.
  json value(const std::string& expression) {
    auto v = page_value(*page->view, expression);
    EXPECT_TRUE(v) << expression;
    return v.value_or(json());
  }
  // The shell's broadcast, exactly as the update subsystem sends it.
  void push(const json& state) { run(updates::desktop_update_state_script(state.dump())); }

  // Payloads of the overlay command since the last reset; the tests read back() as the latest
  // state of the tooltip.
  std::vector<json> overlays() { return shell().payloads("set_desktop_toolbar_overlay"); }
  std::vector<std::string> actions() {
    std::vector<std::string> names;
    for (const auto& p : shell().payloads("desktop_toolbar_action")) names.push_back(p["action"]);
    return names;
  }
  // The count is a total since the last reset, not a number of new calls. To wait for one more, a
  // test takes overlays().size() before it acts and passes that plus one. More calls than asked
  // for also end the wait, so the content has to be checked separately.
  bool wait_overlays(std::size_t count) {
    return pump_until([&] { return overlays().size() >= count; });
  }
  // Ends as soon as enough actions have arrived; the tests compare the whole list afterwards to
  // catch surplus ones.
  bool wait_actions(std::size_t count) {
    return pump_until([&] { return actions().size() >= count; });
  }

  // Null until open() has run. Resetting it in the middle of a test closes the window, so that a
  // second page can start from nothing.
  std::unique_ptr<ToolbarPage> page;
};

// What the page shows, read from its document.
constexpr const char* kSnapshot = R"JS(({
  title: document.title,
  lang: document.documentElement.lang,
  toolbarClasses: document.getElementById('toolbar').className,
  paddingLeft: getComputedStyle(document.getElementById('toolbar')).paddingLeft,
  paddingRight: getComputedStyle(document.getElementById('toolbar')).paddingRight,
  sidebarHidden: document.getElementById('sidebarButton').classList.contains('is-hidden'),
  backDisabled: document.getElementById('backButton').disabled,
  backAria: document.getElementById('backButton').getAttribute('aria-disabled'),
  forwardDisabled: document.getElementById('forwardButton').disabled,
  updateHidden: document.getElementById('updateButton').classList.contains('is-hidden'),
  updateDisabled: document.getElementById('updateButton').disabled,
  updateLabel: document.getElementById('updateButton').getAttribute('aria-label'),
  updateTitle: document.getElementById('updateTooltipTitle').textContent,
  status: document.getElementById('updateStatus').textContent,
  version: document.getElementById('updateButton').dataset.version ?? null,
  controlsShown: getComputedStyle(document.querySelector('.window-controls')).display !== 'none',
  rects: Object.fromEntries(['backButton', 'forwardButton', 'updateButton', 'settingsButton']
      .map((id) => { const r = document.getElementById(id).getBoundingClientRect();
                     return [id, [r.x, r.y, r.width, r.height]]; })),
}))JS";

// The state request is held for the whole test, so what the snapshot shows is the page's own
// starting state and not the result of an answer.
TEST_F(ToolbarPageTest, StartsWithNoUpdateBackAndForwardDisabledAndOneClosing) {
  shell().script("get_desktop_update_state", Answer::hold());
  open();
  json shown = value(kSnapshot);
  EXPECT_EQ(shown["title"], "Tavrin Toolbar");
  EXPECT_EQ(shown["lang"], "zh-CN");
  // No user agent was passed to open(), and the page then takes the macos layout; the Windows
  // layout has its own test below.
  EXPECT_EQ(shown["toolbarClasses"], "toolbar macos");
  // 108 pixels stay free at the left for the title-bar buttons; no window controls of its own.
  EXPECT_EQ(shown["paddingLeft"], "108px");
  EXPECT_EQ(shown["paddingRight"], "16px");
  EXPECT_EQ(shown["controlsShown"], false);
  EXPECT_EQ(shown["sidebarHidden"], true);
  EXPECT_EQ(shown["backDisabled"], true);
  // The attribute is text, so the expected value is the string "true", whereas the disabled
  // property beside it is a boolean.
  EXPECT_EQ(shown["backAria"], "true");
  EXPECT_EQ(shown["forwardDisabled"], true);
  EXPECT_EQ(shown["updateHidden"], true);
  EXPECT_EQ(shown["status"], "");
  // The left padding of 108 is where the first visible button starts. The next one follows after
  // its 24 pixels and a gap of 4: 108 + 24 + 4 = 136. At the other end 1240 + 24 = 1264, which
  // leaves the 16 pixels of right padding in a window 1280 wide.
  EXPECT_EQ(shown["rects"]["backButton"], json({108, 9.5, 24, 24}));
  EXPECT_EQ(shown["rects"]["forwardButton"], json({136, 9.5, 24, 24}));
  EXPECT_EQ(shown["rects"]["settingsButton"], json({1240, 9.5, 24, 24}));
  EXPECT_EQ(shown["rects"]["updateButton"], json({0, 0, 0, 0})) << "a hidden button takes no room";
  // The whole list is compared, so a second closing at the start would fail here as well as a
  // missing one.
  EXPECT_EQ(overlays(), (std::vector<json>{{{"expanded", false}, {"tooltip", nullptr}}}));
  EXPECT_EQ(shell().payloads("get_desktop_update_state").size(), 1u);
}

TEST_F(ToolbarPageTest, StartAnswerIsTakenUnlessABroadcastCameFirst) {
  // No broadcast meanwhile: the answer is the state.
  shell().script("get_desktop_update_state", Answer::hold());
  open();
  // The answer is sent while the page is already running, so the label is polled below rather than
  // read once.
  ASSERT_TRUE(shell().release("get_desktop_update_state", Answer::value(kAvailable)));
  EXPECT_TRUE(pump_until([&] {
    return value("document.getElementById('updateButton').getAttribute('aria-label')") ==
           "立即更新 Tavrin 0.2.0";
  }));
  // The second half needs a page that has not yet taken a state, and a record without the first
  // page's calls.
  page.reset();
  shell().reset();

  // A broadcast between the request and its answer wins: the older answer is dropped.
  shell().script("get_desktop_update_state", Answer::hold());
  open();
  // The two states differ in version alone, so the label tells which one the page kept: 0.3.0 from
  // the broadcast or 0.2.0 from the late answer.
  push(with(kAvailable, {{"version", "0.3.0"}}));
  ASSERT_TRUE(shell().release("get_desktop_update_state", Answer::value(kAvailable)));
  // A round trip that starts after the answer was sent ends after the page has taken it.
  json label = value(
      "window.__TAVRIN_SHELL_IPC__.invoke('test:echo', {}).then(() => "
      "document.getElementById('updateButton').getAttribute('aria-label'))");
  EXPECT_EQ(label, "立即更新 Tavrin 0.3.0");
  EXPECT_EQ(value(kSnapshot)["version"], "0.3.0");
}

// The state request stays held, so the update button can be visible only because the page read the
// global at its start.
TEST_F(ToolbarPageTest, StateFromBeforeTheScriptRanIsNotLost) {
  // A broadcast that landed before the page's script ran left only its global behind.
  shell().script("get_desktop_update_state", Answer::hold());
  open({}, "window.__TAVRIN_DESKTOP_UPDATE_STATE__ = " + kAvailable.dump() + ";");
  json shown = value(kSnapshot);
  EXPECT_EQ(shown["updateHidden"], false);
  // The update button sits left of the settings button with a gap of 8: 1240 - 8 - 24 = 1208.
  EXPECT_EQ(shown["rects"]["updateButton"], json({1208, 9.5, 24, 24}));
  EXPECT_EQ(shown["status"], "发现新版本：Tavrin 0.2.0，点击更新");
}

TEST_F(ToolbarPageTest, TooltipOpensAndClosesWithItsAnchor) {
  open();
  push(kAvailable);
  // The anchor is the middle of the button's lower edge: x is 1208 + 24 / 2 = 1220 and y is 9.5 +
  // 24 = 33.5.
  const json opened = {{"expanded", true},
                       {"tooltip",
                        {{"x", 1220},
                         {"y", 33.5},
                         {"title", "发现新版本：Tavrin 0.2.0，点击更新"},
                         {"notes", "修复若干问题"}}}};
  const json closed = {{"expanded", false}, {"tooltip", nullptr}};
  struct Step {
    const char* script;
    json sent;
  };
  // Openings and closings alternate, and a step relies on the state the one before it left. A new
  // way to close the tooltip therefore needs an opening step in front of it.
  const Step steps[] = {
      {"updateButton.dispatchEvent(new PointerEvent('pointerenter'));", opened},
      {"updateButton.dispatchEvent(new PointerEvent('pointerleave'));", closed},
      {"updateButton.focus();", opened},
      {"updateButton.blur();", closed},
      {"updateButton.dispatchEvent(new PointerEvent('pointerenter'));", opened},
      {"window.dispatchEvent(new Event('blur'));", closed},
      {"updateButton.dispatchEvent(new PointerEvent('pointerenter'));", opened},
      {"window.dispatchEvent(new Event('resize'));", closed},
      {"updateButton.dispatchEvent(new PointerEvent('pointerenter'));", opened},
      {"document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));", closed},
  };
  for (const auto& step : steps) {
    // Taken before the script runs, so that the wait below can't be satisfied by an overlay sent
    // for an earlier step.
    const std::size_t before = overlays().size();
    run(std::string("const updateButton = document.getElementById('updateButton'); ") +
        step.script);
    // Fatal, since the following steps make no sense when this one has sent nothing.
    ASSERT_TRUE(wait_overlays(before + 1)) << step.script;
    EXPECT_EQ(overlays().back(), step.sent) << step.script;
  }

  // An open tooltip follows every push; a push that hides the button closes it.
  run("document.getElementById('updateButton').dispatchEvent(new PointerEvent('pointerenter'));");
  push(with(kAvailable, {{"version", "0.2.1"}, {"notes", nullptr}}));
  // Waits for the title and not for a count, because the overlay sent for the pointer may arrive
  // first, still with version 0.2.0. The is_object() check passes over a closing, whose tooltip is
  // null.
  ASSERT_TRUE(pump_until([&] {
    return overlays().back()["tooltip"].is_object() &&
           overlays().back()["tooltip"]["title"] == "发现新版本：Tavrin 0.2.1，点击更新";
  }));
  // Null notes in the state reach the overlay as an empty string.
  EXPECT_EQ(overlays().back()["tooltip"]["notes"], "");
  const std::size_t before = overlays().size();
  push(with(kAvailable, {{"available", false}, {"phase", "idle"}}));
  ASSERT_TRUE(wait_overlays(before + 1));
  EXPECT_EQ(overlays().back(), closed);

  // With no update shown, Escape still sends the closing.
  run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
  // Still counted from the size taken before the hiding push: that push accounts for the first new
  // overlay and Escape for the second.
  ASSERT_TRUE(wait_overlays(before + 2));
  EXPECT_EQ(overlays().back(), closed);
}

TEST_F(ToolbarPageTest, PressesDragOrMaximiseAndClicksSendTheirActions) {
  open();
  // Sends one mouse event to the element found by `selector`; answers whether it was cancelled.
  auto press = [&](const std::string& selector, const std::string& type, int button, int detail) {
    // dispatchEvent() returns false when a handler cancelled the event, hence the negation. The
    // detail field carries the click count, which a real double click would raise to 2, and button
    // 0 is the main one, 1 the middle and 2 the secondary.
    return value("!document.querySelector('" + selector + "').dispatchEvent(new MouseEvent('" +
                 type + "', { bubbles: true, cancelable: true, button: " + std::to_string(button) +
                 ", detail: " + std::to_string(detail) + " }))");
  };
  // A double click on the empty toolbar, then a third press.
  EXPECT_EQ(press(".spacer", "mousedown", 0, 1), true) << "the press has no default action";
  EXPECT_EQ(press(".spacer", "mousedown", 0, 2), true);
  // A third press in a row drags again instead of toggling a second time, and the toolbar element
  // itself counts as empty space just like the spacer.
  EXPECT_EQ(press("#toolbar", "mousedown", 0, 3), true);
  // Presses of other buttons, and presses on buttons, disabled ones included, send nothing.
  EXPECT_EQ(press(".spacer", "mousedown", 2, 1), false);
  EXPECT_EQ(press(".spacer", "mousedown", 1, 1), false);
  press("#backButton", "mousedown", 0, 1);
  // The target is the icon inside the button, so the page has to recognise a press on a button
  // from its descendants too.
  press("#backButton svg", "mousedown", 0, 1);
  press("[data-action=reload]", "mousedown", 0, 1);
  press("#settingsButton", "mousedown", 0, 2);
  // A click on the disabled back button sends nothing; enabled buttons send their action.
  press("#backButton", "click", 0, 1);
  // The click starts at the path in the icon and bubbles up to the button that carries the action.
  press("[data-action=reload] path", "click", 0, 1);
  // One direction is enabled and the other is not, so of the two clicks that follow just "back"
  // may appear in the list.
  run("window.__tavrinDesktopSetNavigationState({ canGoBack: true, canGoForward: false });");
  press("#backButton", "click", 0, 1);
  press("#forwardButton", "click", 0, 1);
  run("window.__tavrinDesktopSetToolbarState({ showSidebarToggle: true });");
  // Once shown, the toggle takes the first place after the left padding, where the back button
  // stood.
  EXPECT_EQ(value("document.getElementById('sidebarButton').getBoundingClientRect().x"), 108);
  press("#sidebarButton", "click", 0, 1);
  run("window.__tavrinDesktopSetToolbarState();");
  EXPECT_EQ(value("document.getElementById('sidebarButton').classList.contains('is-hidden')"), true)
      << "a missing argument hides the toggle";

  // Press counts 1, 2 and 3 give the first three entries; reload, back and toggle-sidebar come
  // from the clicks on enabled buttons. The order is part of the check.
  const std::vector<std::string> expected = {
      "start-dragging", "toggle-maximize", "start-dragging", "reload", "back", "toggle-sidebar"};
  ASSERT_TRUE(wait_actions(expected.size()));
  // One more round trip, so that a stray call would have arrived too.
  value("window.__TAVRIN_SHELL_IPC__.invoke('test:echo', {})");
  EXPECT_EQ(actions(), expected);
}

TEST_F(ToolbarPageTest, SettingsButtonAsksForTheMenuAtItsCorner) {
  open();
  run("document.getElementById('settingsButton').click();");
  ASSERT_TRUE(wait_actions(1));
  // The menu is anchored at the button's lower right corner, 1240 + 24 = 1264 and 9.5 + 24 = 33.5,
  // unlike the tooltip, which uses the middle of its button.
  EXPECT_EQ(
      shell().payloads("desktop_toolbar_action").front(),
      (json{
          {"action", "toggle-settings-menu"}, {"x", 1264}, {"y", 33.5}, {"windowLabel", nullptr}}));
}

TEST_F(ToolbarPageTest, TwoQuickUpdateClicksStartOneActionAndAFailureShowsItsTitle) {
  // Holding the install keeps the action under way, so the connecting state can be examined for as
  // long as needed.
  shell().script("install_desktop_update", Answer::hold());
  open();
  push(kAvailable);
  // Both clicks run in one script, so no answer from the shell can come between them; the page
  // must block the second by itself.
  run("const b = document.getElementById('updateButton'); b.click(); b.click();");
  ASSERT_TRUE(pump_until([] { return shell().holds("install_desktop_update"); }));
  json shown = value(kSnapshot);
  EXPECT_EQ(shown["updateDisabled"], true) << "the second click found the button disabled";
  EXPECT_EQ(shown["updateTitle"], kConnectingTitle);
  EXPECT_EQ(shell().payloads("install_desktop_update").size(), 1u);
  // The overlay is a call of its own and may arrive after the install call, so it is waited for.
  ASSERT_TRUE(pump_until([&] { return overlays().back()["expanded"] == true; }));
  EXPECT_EQ(overlays().back()["tooltip"]["title"], kConnectingTitle);

  // The install fails and the shell's state shows no flow: the failed title, tooltip reopened.
  shell().script("get_desktop_update_state", Answer::value(kAvailable));
  // Counted before the error is released, so that an overlay from the connecting phase can't pass
  // for the reopened tooltip. The answer to the recovery read is queued by then too, since the
  // page asks for it as soon as the install fails.
  const std::size_t before = overlays().size();
  ASSERT_TRUE(shell().release("install_desktop_update", Answer::error("下载更新失败：网络中断")));
  ASSERT_TRUE(pump_until([&] {
    return overlays().size() > before && overlays().back()["expanded"] == true &&
           overlays().back()["tooltip"]["title"] == kFailedTitle;
  }));
  shown = value(kSnapshot);
  EXPECT_EQ(shown["updateTitle"], kFailedTitle);
  EXPECT_EQ(shown["status"], kFailedTitle);
  EXPECT_EQ(shown["updateDisabled"], false) << "a failed action can be retried";
  // The first of the two is the request the page makes when it starts.
  EXPECT_EQ(shell().payloads("get_desktop_update_state").size(), 2u) << "one recovery read";

  // The failed title lasts until the next pushed state.
  push(kAvailable);
  // The pushed state equals the one before the failure, so it is the push itself that clears the
  // failed title, not a difference in content.
  EXPECT_EQ(value(kSnapshot)["updateTitle"], "发现新版本：Tavrin 0.2.0，点击更新");
}

// Losing the focus normally closes the tooltip, as the blur step above shows. Here the button
// loses it because the page disabled it for the action, and the tooltip has to survive that.
TEST_F(ToolbarPageTest, TheFocusedButtonsOwnDisablingKeepsTheTooltipOpen) {
  shell().script("install_desktop_update", Answer::hold());
  open();
  push(kAvailable);
  // The focus comes first, so that the button holds it at the moment the click disables it.
  run("const b = document.getElementById('updateButton'); b.focus(); b.click();");
  ASSERT_TRUE(pump_until([] { return shell().holds("install_desktop_update"); }));
  // The engine takes the focus from the disabled button a moment later.
  ASSERT_TRUE(pump_until([&] {
    return value("document.activeElement === document.getElementById('updateButton')") == false;
  }));
  // Lets one timer turn pass in the page, so that a closing deferred by the loss of focus would
  // have been sent before the overlays are read.
  value("new Promise((done) => setTimeout(done, 0))");
  EXPECT_EQ(overlays().back()["expanded"], true) << overlays().back().dump();
  EXPECT_EQ(overlays().back()["tooltip"]["title"], kConnectingTitle);

  // Pushes during the action still reach the open tooltip.
  push(with(kAvailable, {{"phase", "checking"}, {"installing", true}}));
  ASSERT_TRUE(pump_until([&] {
    return overlays().back()["expanded"] == true &&
           overlays().back()["tooltip"]["title"] == "正在确认更新 Tavrin 0.2.0…";
  })) << overlays().back().dump();

  // The page's window has no focus here: the focus coming back is shown under a window manager.
}

TEST_F(ToolbarPageTest, InstallingStateDisablesAndPulsesTheButton) {
  open();
  // Progress is the share of bytes: 50 of 200 gives the 25% expected below. The title ends in an
  // ellipsis while the label does not.
  push(with(kAvailable, {{"phase", "downloading"},
                         {"installing", true},
                         {"downloadedBytes", 50},
                         {"totalBytes", 200}}));
  json shown = value(kSnapshot);
  EXPECT_EQ(shown["updateDisabled"], true);
  EXPECT_EQ(shown["updateLabel"], "正在下载 25% Tavrin 0.2.0");
  EXPECT_EQ(shown["updateTitle"], "正在下载 25% Tavrin 0.2.0…");
  // Read from the computed style, so the rule must really apply to the indicator and not merely
  // exist in the style sheet.
  EXPECT_EQ(value("getComputedStyle(document.querySelector('.update-indicator')).animationName"),
            "update-pulse");
}

TEST_F(ToolbarPageTest, WindowsUserAgentDrawsItsOwnWindowControls) {
  // The user agent alone selects the layout; the engine underneath stays the same.
  open(
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "TavrinDesktop/WebKitGTK");
  json shown = value(kSnapshot);
  EXPECT_EQ(shown["toolbarClasses"], "toolbar windows");
  EXPECT_EQ(shown["paddingLeft"], "10px");
  EXPECT_EQ(shown["paddingRight"], "0px");
  // Three buttons of 46 pixels fill the right end without a gap: 1280 - 3 * 46 = 1142, then 1188
  // and 1234, and 1234 + 46 meets the window edge because the right padding is 0.
  EXPECT_EQ(value("[...document.querySelectorAll('.window-button')].map((b) => { "
                  "const r = b.getBoundingClientRect(); return [r.x, r.width, r.height]; })"),
            json({{1142, 46, 44}, {1188, 46, 44}, {1234, 46, 44}}));
  // querySelectorAll() goes in document order, so the actions below are expected from left to
  // right.
  run("document.querySelectorAll('.window-button').forEach((b) => b.click());");
  ASSERT_TRUE(wait_actions(3));
  EXPECT_EQ(actions(), (std::vector<std::string>{"minimize", "toggle-maximize", "close"}));
}

}  // namespace
}  // namespace tavrin::e2e
