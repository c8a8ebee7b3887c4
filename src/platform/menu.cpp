/*
 * Builds menu trees, describes the platform's standard items, finds items in a tree and checks a
 * tree for faults. The factories fill plain MenuItem values, and standard_menu_bar nests them into
 * a whole bar. Lookups walk such a tree either by a path of ids, one level per id, or by a single
 * id at any depth. The pointers they return refer into the menu passed in, so they dangle once the
 * vector holding the item reallocates or goes away. Validation recurses the same way and runs
 * parse_accelerator on the accelerators it meets, stopping at the first fault.
 */
#include "platform/menu.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "support/text.hpp"

namespace tavrin::platform {

MenuItem MenuItem::action(std::string id, std::string text, std::optional<std::string> accelerator,
                          bool enabled) {
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  item.enabled = enabled;
  return item;
}

MenuItem MenuItem::check(std::string id, std::string text, bool checked, bool enabled) {
  // Shared fields come from action(), which leaves the default kind in place, so the kind is set
  // afterwards. No accelerator is taken here; a caller that wants one sets it on the result.
  MenuItem item = action(std::move(id), std::move(text), std::nullopt, enabled);
  item.kind = Kind::Check;
  item.checked = checked;
  return item;
}

MenuItem MenuItem::submenu(std::string id, std::string text, std::vector<MenuItem> items,
                           bool enabled) {
  MenuItem item = action(std::move(id), std::move(text), std::nullopt, enabled);
  item.kind = Kind::Submenu;
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

// The text is stored as given, even when empty, and accelerator stays unset. The usual label and
// keys are looked up separately, through standard_menu_text and standard_menu_accelerator.
MenuItem MenuItem::standard_item(StandardMenuItem which, std::string text) {
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = which;
  item.text = std::move(text);
  return item;
}

namespace {

struct StandardEntry {
  StandardMenuItem which;
  std::string_view text;
  std::optional<std::string_view> accelerator;
  bool editing;
};

// One row per StandardMenuItem, matched by value and not by position, so the order of rows is free
// except that the first one is also the fallback of standard_entry.
constexpr StandardEntry kStandard[] = {
    {StandardMenuItem::Undo, "撤销", "Ctrl+Z", true},
    {StandardMenuItem::Redo, "重做", "Ctrl+Shift+Z", true},
    {StandardMenuItem::Cut, "剪切", "Ctrl+X", true},
    {StandardMenuItem::Copy, "复制", "Ctrl+C", true},
    {StandardMenuItem::Paste, "粘贴", "Ctrl+V", true},
    {StandardMenuItem::SelectAll, "全选", "Ctrl+A", true},
    {StandardMenuItem::CloseWindow, "关闭窗口", "Ctrl+W", false},
    {StandardMenuItem::Minimize, "最小化", "Ctrl+M", false},
    {StandardMenuItem::Fullscreen, "全屏", "F11", false},
    {StandardMenuItem::Quit, "退出", "Ctrl+Q", false},
    {StandardMenuItem::About, "关于", std::nullopt, false},
    {StandardMenuItem::Hide, "隐藏", std::nullopt, false},
    {StandardMenuItem::Zoom, "缩放", std::nullopt, false},
};

const StandardEntry& standard_entry(StandardMenuItem which) {
  for (const auto& entry : kStandard)
    if (entry.which == which) return entry;
  // Reached only by a value without a row. A new enumerator needs its own row, or it takes the
  // label, keys and editing flag of Undo.
  return kStandard[0];
}

}  // namespace

std::string_view standard_menu_text(StandardMenuItem which) { return standard_entry(which).text; }

std::optional<std::string_view> standard_menu_accelerator(StandardMenuItem which) {
  return standard_entry(which).accelerator;
}

bool is_editing_menu_item(StandardMenuItem which) { return standard_entry(which).editing; }

// The submenu ids ("app", "file", "edit" and so on) are the first step of a find_menu_item path.
// The standard items inside carry no id, so they can't be reached by one.
Menu standard_menu_bar(std::string_view product_name) {
  const std::string name(product_name);
  auto standard = [](StandardMenuItem which, std::string text = {}) {
    return MenuItem::standard_item(which, std::move(text));
  };
  using S = StandardMenuItem;
  return {{
      MenuItem::submenu("app", name,
                        {standard(S::About, "关于 " + name), standard(S::Hide, "隐藏 " + name),
                         MenuItem::separator(), standard(S::Quit, "退出 " + name)}),
      MenuItem::submenu("file", "文件", {standard(S::CloseWindow)}),
      MenuItem::submenu(
          "edit", "编辑",
          {standard(S::Undo), standard(S::Redo), MenuItem::separator(), standard(S::Cut),
           standard(S::Copy), standard(S::Paste), standard(S::SelectAll)}),
      MenuItem::submenu("view", "显示", {standard(S::Fullscreen)}),
      MenuItem::submenu("window", "窗口", {standard(S::Minimize), standard(S::Zoom)}),
      MenuItem::submenu("help", "帮助", {standard(S::About, "关于 " + name)}),
  }};
}

namespace {

// A template so that one walk serves const and mutable menus: the constness of Items carries over
// to the returned pointer. Each id is matched only among the children of the item before it, the
// first match wins, and an empty path finds nothing.
template <class Items>
auto* find_in(Items& items, std::span<const std::string> path) {
  using Item = std::remove_reference_t<decltype(items.front())>;
  Item* found = nullptr;
  Items* level = &items;
  for (std::size_t i = 0; i < path.size(); ++i) {
    found = nullptr;
    for (auto& item : *level) {
      if (item.kind != MenuItem::Kind::Separator && item.kind != MenuItem::Kind::Standard &&
          item.id == path[i]) {
        found = &item;
        break;
      }
    }
    if (!found) return found;
    if (i + 1 < path.size()) {
      // Ids are left but this item can't have children, so the path leads nowhere. The cast keeps
      // the deduced return type the same in every return.
      if (found->kind != MenuItem::Kind::Submenu) return static_cast<Item*>(nullptr);
      level = &found->items;
    }
  }
  return found;
}

// Depth-first in menu order, so with duplicate ids the earliest item wins. A submenu's own id is
// never matched, only what is inside it, and a disabled item is still found.
MenuItem* find_clickable(std::vector<MenuItem>& items, std::string_view id) {
  for (auto& item : items) {
    if (item.kind == MenuItem::Kind::Submenu) {
      if (auto* inner = find_clickable(item.items, id)) return inner;
    } else if (item.id == id &&
               (item.kind == MenuItem::Kind::Action || item.kind == MenuItem::Kind::Check)) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

const MenuItem* find_menu_item(const Menu& menu, std::span<const std::string> path) {
  return find_in(menu.items, path);
}

MenuItem* find_menu_item(Menu& menu, std::span<const std::string> path) {
  return find_in(menu.items, path);
}

MenuItem* find_clickable_item(Menu& menu, std::string_view id) {
  return find_clickable(menu.items, id);
}

namespace {

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "Enter", "Escape", "Space", "Tab",  "Backspace", "Delete", "Insert",   "Up",
    "Down",  "Left",   "Right", "Home", "End",       "PageUp", "PageDown", "Plus",
};

bool is_named_key(std::string_view key) {
  return std::find(kNamedKeys.begin(), kNamedKeys.end(), key) != kNamedKeys.end();
}

bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // Rejects a leading zero such as "F01". The length check above keeps n to two digits: "F24"
  // gives 2 * 10 + 4 = 24 and passes, "F25" does not.
  return key[1] != '0' && n >= 1 && n <= 24;
}

bool is_key(std::string_view key) {
  // A single character must be printable ASCII; a space is written "Space". Longer names match
  // exactly, so "enter" and "f1" are unknown keys.
  if (key.size() == 1) return key[0] > ' ' && key[0] < 0x7f;
  return is_function_key(key) || is_named_key(key);
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return unexpected("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
  };
  Accelerator accelerator;
  std::string_view rest = text;
  // Each round strips one modifier from the front: "CmdOrCtrl+Alt+I" sets control, then alt, and
  // leaves "I" as the key. Repeated modifiers merge into the same flag.
  for (;;) {
    auto plus = rest.find('+');
    // A final "+" is the key itself ("Ctrl++" would be written "Ctrl+Plus").
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const std::string modifier = support::ascii_lowercase(rest.substr(0, plus));
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
        modifier == "control") {
      accelerator.control = true;
    } else if (modifier == "alt" || modifier == "option") {
      accelerator.alt = true;
    } else if (modifier == "shift") {
      accelerator.shift = true;
    } else if (modifier == "cmd" || modifier == "command" || modifier == "super" ||
               modifier == "meta") {
      accelerator.super = true;
    } else {
      return invalid("unknown modifier \"" + std::string(rest.substr(0, plus)) + "\"");
    }
    rest.remove_prefix(plus + 1);
  }
  // Only an empty text gets here with nothing left. "Ctrl+" stops at its final plus with the whole
  // text in rest, and is refused as an unknown key.
  if (rest.empty()) return invalid("no key");
  if (!is_key(rest)) return invalid("unknown key \"" + std::string(rest) + "\"");
  accelerator.key = std::string(rest);
  return accelerator;
}

namespace {

Status validate_items(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::Action:
      case MenuItem::Kind::Check:
        if (item.id.empty()) return unexpected("the menu item \"" + item.text + "\" has no id");
        break;
      case MenuItem::Kind::Submenu:
        if (auto st = validate_items(item.items); !st) return st;
        break;
      case MenuItem::Kind::Separator:
      case MenuItem::Kind::Standard:
        break;
    }
    // Checked for every kind, separators and submenus included. For a submenu this comes after its
    // children, so a fault inside it is reported first.
    if (item.accelerator) {
      if (auto parsed = parse_accelerator(*item.accelerator); !parsed)
        return unexpected(parsed.error());
    }
  }
  return {};
}

}  // namespace

Status validate_menu(const Menu& menu) { return validate_items(menu.items); }

}  // namespace tavrin::platform
