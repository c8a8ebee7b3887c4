/*
 * Checks where the window buttons are put and which states they get, on headless records that hold
 * plain values. Most tests start from a row that is deliberately misplaced and half faded, apply
 * one rule and look for what changed and what did not. The claim on the utility controls is shared
 * by the whole process and changes the outcome of the settings window rule, so it is cleared
 * around each test. The last test goes through real headless windows instead of a bare row.
 */
#include "desktop_shell/window_buttons.hpp"

#include <gtest/gtest.h>

#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::StandardButton;
using platform::headless::ButtonRecord;
using platform::headless::HeadlessWindowButtons;

// The order is the order of the places: the button at index k is centred at x = 22 + 20k.
constexpr StandardButton kRow[] = {StandardButton::Close, StandardButton::Minimize,
                                   StandardButton::Maximize};

// What a rule can set besides the position. Exact comparison of the opacity works because the
// values are assigned, never computed.
struct State {
  bool visible;
  bool enabled;
  double opacity;
  bool operator==(const State&) const = default;
};

State state_of(const ButtonRecord& r) { return {r.visible, r.enabled, r.opacity}; }

class WindowButtonsRules : public ::testing::Test {
 protected:
  void SetUp() override { set_utility_web_controls_claimed(false); }
  void TearDown() override { set_utility_web_controls_claimed(false); }

  // Buttons of different sizes, all away from where they belong.
  HeadlessWindowButtons scattered() {
    HeadlessWindowButtons b;
    // In the order of kRow. The sizes differ so that a rule placing corners instead of centres
    // would be noticed.
    const LogicalSize sizes[] = {{14, 16}, {12, 12}, {18, 20}};
    for (int k = 0; k < 3; ++k) {
      b.at(kRow[k]).size = sizes[k];
      // No rule puts a button here, so this origin afterwards means "not moved".
      b.at(kRow[k]).origin = {300, 300};
      b.at(kRow[k]).visible = false;
      b.at(kRow[k]).enabled = false;
      // The rules set 0 or 1, so a remaining 0.5 shows that the state was left alone.
      b.at(kRow[k]).opacity = 0.5;
    }
    return b;
  }
};

TEST_F(WindowButtonsRules, AlignmentCentresTheRowAt22And42And62WhateverTheSizes) {
  auto b = scattered();
  align_utility_native_window_buttons(b);
  // An origin is the centre less half the size: the 14 by 16 close button lands at 22 - 7 = 15 and
  // 22 - 8 = 14.
  EXPECT_EQ(b.at(StandardButton::Close).origin, (LogicalPosition{22 - 7, 22 - 8}));
  EXPECT_EQ(b.at(StandardButton::Minimize).origin, (LogicalPosition{42 - 6, 22 - 6}));
  EXPECT_EQ(b.at(StandardButton::Maximize).origin, (LogicalPosition{62 - 9, 22 - 10}));
  EXPECT_EQ(state_of(b.at(StandardButton::Close)), (State{false, false, 0.5}))
      << "alignment only moves";
}

TEST_F(WindowButtonsRules, AMissingButtonIsSkippedAndWithoutCloseNothingMoves) {
  auto b = scattered();
  b.at(StandardButton::Minimize).present = false;
  align_utility_native_window_buttons(b);
  EXPECT_EQ(b.at(StandardButton::Close).origin, (LogicalPosition{15, 14}));
  EXPECT_EQ(b.at(StandardButton::Maximize).origin, (LogicalPosition{53, 12}))
      << "the third place is kept for the maximise button";

  auto without_close = scattered();
  without_close.at(StandardButton::Close).present = false;
  show_utility_standard_window_close_button(without_close);
  EXPECT_EQ(without_close.at(StandardButton::Minimize).origin, (LogicalPosition{300, 300}));
  // The settings rule shows this button but leaves it disabled, even when there is no close button
  // to align to.
  EXPECT_EQ(state_of(without_close.at(StandardButton::Minimize)), (State{true, false, 1.0}))
      << "the present buttons still get their states";
}

TEST_F(WindowButtonsRules, EachRuleSetsItsStates) {
  struct Case {
    const char* name;
    bool claimed;
    // A lambda without captures converts to this pointer, so each row of the table carries its own
    // rule.
    void (*apply)(HeadlessWindowButtons&);
    State close, minimise, maximise;
    bool moved;
  };
  const Case cases[] = {
      {"settings window",
       false,
       [](HeadlessWindowButtons& b) { show_utility_standard_window_close_button(b); },
       {true, true, 1.0},
       {true, false, 1.0},
       {true, false, 1.0},
       true},
      {"settings window, claimed",
       true,
       [](HeadlessWindowButtons& b) { show_utility_standard_window_close_button(b); },
       {false, false, 0.0},
       {false, false, 0.0},
       {false, false, 0.0},
       false},
      {"hide rule",
       false,
       [](HeadlessWindowButtons& b) { hide_standard_window_buttons(b); },
       {false, false, 0.0},
       {false, false, 0.0},
       {false, false, 0.0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the rule runs, because the rule looks at the claim when it is applied. With the
    // claim the settings window ends in the same states as the hide rule.
    set_utility_web_controls_claimed(c.claimed);
    auto b = scattered();
    c.apply(b);
    EXPECT_EQ(state_of(b.at(StandardButton::Close)), c.close);
    EXPECT_EQ(state_of(b.at(StandardButton::Minimize)), c.minimise);
    EXPECT_EQ(state_of(b.at(StandardButton::Maximize)), c.maximise);
    // The close button stands for the whole row here, since the row is not moved without it.
    EXPECT_EQ(b.at(StandardButton::Close).origin != (LogicalPosition{300, 300}), c.moved);
  }
}

TEST_F(WindowButtonsRules, TheMainWindowRuleNeverLooksAtTheClaim) {
  testing::TempFolder temp;
  auto app = testing::bare_app(temp.path());
  // The overlay title bar is what gives this window buttons to place; the plain window below has
  // none.
  auto made = app->create_window({.label = "main", .title_bar = platform::TitleBarStyle::Overlay});
  ASSERT_TRUE(made);
  auto window = app->headless_window("main");
  set_utility_web_controls_claimed(true);
  // Disabled beforehand, so finding it enabled afterwards proves that the rule set it.
  window->buttons()->at(StandardButton::Maximize).enabled = false;
  sync_main_window_buttons(*window);
  for (auto k : kRow) EXPECT_EQ(state_of(window->buttons()->at(k)), (State{true, true, 1.0}));
  // The third centre again: 62 - 7 = 55 and 22 - 8 = 14, for a button of 14 by 16.
  EXPECT_EQ(window->buttons()->at(StandardButton::Maximize).origin, (LogicalPosition{55, 14}));

  // A window with the system's title bar has no buttons of the program's: nothing to do.
  ASSERT_TRUE(app->create_window({.label = "plain"}));
  EXPECT_FALSE(app->headless_window("plain")->standard_buttons());
  // There is no state to compare, so the check is that both calls return.
  sync_main_window_buttons(*app->headless_window("plain"));
  sync_utility_window_buttons(*app->headless_window("plain"));
}

}  // namespace
}  // namespace tavrin::desktop_shell
