/*
 * Checks how accelerator text is split into modifier flags and a key, and how a menu tree is
 * validated. The tables compare whole parsed values and exact error texts, so a reworded message
 * fails here as well. Validation also covers the accelerators of the items, as the last case
 * shows.
 */
#include "platform/menu.hpp"

#include <gtest/gtest.h>

namespace tavrin::platform {
namespace {

TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    Accelerator parsed;
  };
  // Fields not named in a row keep their defaults, so the comparison also catches a modifier set
  // by mistake. In "Ctrl++" the first plus separates and the second is the key.
  const Case cases[] = {
      {"CmdOrCtrl+Alt+I", {.control = true, .alt = true, .key = "I"}},
      {"commandorcontrol+shift+F12", {.control = true, .shift = true, .key = "F12"}},
      {"Cmd+Option+,", {.alt = true, .super = true, .key = ","}},
      {"Ctrl++", {.control = true, .key = "+"}},
      {"Super+PageDown", {.super = true, .key = "PageDown"}},
      {"Escape", {.key = "Escape"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.parsed) << c.text;
  }
}

TEST(Accelerator, RefusesWhatNoKeyboardHas) {
  // A trailing plus with no key after it stays with the last piece, so "Ctrl+" is reported whole
  // as the unknown key.
  const std::pair<const char*, const char*> refused[] = {
      {"", "invalid accelerator \"\": no key"},
      {"Ctrl+", "invalid accelerator \"Ctrl+\": unknown key \"Ctrl+\""},
      {"Hyper+I", "invalid accelerator \"Hyper+I\": unknown modifier \"Hyper\""},
      {"Ctrl+F0", "invalid accelerator \"Ctrl+F0\": unknown key \"F0\""},
      {"Ctrl+F25", "invalid accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Ctrl+Return", "invalid accelerator \"Ctrl+Return\": unknown key \"Return\""},
  };
  for (const auto& [text, error] : refused) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(MenuModel, ValidationFindsTheFirstFaultAtAnyDepth) {
  Menu menu{{MenuItem::action("check_update", "检查更新"), MenuItem::separator(),
             MenuItem::standard_item(StandardMenuItem::Copy),
             MenuItem::submenu("internal_environment", "切换环境",
                               {MenuItem::check("internal_environment_test", "测试", true)})}};
  EXPECT_TRUE(validate_menu(menu));

  // Index 3 is the submenu, so this fault lies one level down.
  menu.items[3].items.push_back(MenuItem::action("", "无名"));
  EXPECT_EQ(validate_menu(menu).error(), "the menu item \"无名\" has no id");
  // Only the first fault is reported, so this one must go before the next can show.
  menu.items[3].items.pop_back();
  menu.items.push_back(MenuItem::action("devtools", "打开开发者工具", "CmdOrCtrl+Alt+"));
  EXPECT_EQ(validate_menu(menu).error(),
            "invalid accelerator \"CmdOrCtrl+Alt+\": unknown key \"Alt+\"");
}

}  // namespace
}  // namespace tavrin::platform
