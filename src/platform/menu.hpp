#pragma once
// The menu model every backend builds its native menus from. Clicks on items with an id reach the
// program's one menu-event handler (Handlers::menu_event) with that id.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::platform {

// Items whose action is the platform's own.
enum class StandardMenuItem {
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  CloseWindow,
  Minimize,
  Fullscreen,
  Quit,
  About,  // the program's name and version
  Hide,   // hides the active window
  Zoom,   // toggles the active window's maximised state
};

// The platform's own label of a standard item, and its usual accelerator.
std::string_view standard_menu_text(StandardMenuItem which);
std::optional<std::string_view> standard_menu_accelerator(StandardMenuItem which);
// Editing items act on the focused web view, whose engine already answers their keys itself.
bool is_editing_menu_item(StandardMenuItem which);

struct MenuItem {
  enum class Kind { Action, Check, Submenu, Separator, Standard };
  Kind kind = Kind::Action;
  std::string id;
  std::string text;
  // For example "CmdOrCtrl+Alt+I"; see parse_accelerator.
  std::optional<std::string> accelerator;
  bool enabled = true;
  bool checked = false;         // check items
  std::vector<MenuItem> items;  // submenus
  StandardMenuItem standard = StandardMenuItem::Copy;

  static MenuItem action(std::string id, std::string text,
                         std::optional<std::string> accelerator = std::nullopt,
                         bool enabled = true);
  static MenuItem check(std::string id, std::string text, bool checked, bool enabled = true);
  static MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> items,
                          bool enabled = true);
  static MenuItem separator();
  // An empty text takes the platform's own label.
  static MenuItem standard_item(StandardMenuItem which, std::string text = {});

  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;
  bool operator==(const Menu&) const = default;
};

struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The key as written: a single character ("I", "1", ","), "F1" to "F24", or a named key such as
  // "Enter", "Escape", "Space", "Tab", "Backspace", "Delete", "Up", "PageDown", "Plus".
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// "Modifier+...+Key". CmdOrCtrl and CommandOrControl are Control here; Cmd, Command, Super and
// Meta are Super; Alt and Option are Alt. Modifier names ignore letter case.
Result<Accelerator> parse_accelerator(std::string_view text);

// The shell's standard menu bar, named for `product_name`: the application menu (About, Hide,
// Quit), File (Close Window), Edit, View (Full Screen), Window (Minimize, Zoom) and Help (About).
Menu standard_menu_bar(std::string_view product_name);

// The item reached through `path`: the ids of the submenus from the top, then the item's own id.
const MenuItem* find_menu_item(const Menu& menu, std::span<const std::string> path);
MenuItem* find_menu_item(Menu& menu, std::span<const std::string> path);
// The first item with `id` that reports clicks (an action or check item), at any depth.
MenuItem* find_clickable_item(Menu& menu, std::string_view id);

// What a backend needs before it builds anything: every item that reports clicks has an id and
// every accelerator parses. Answers the first fault.
Status validate_menu(const Menu& menu);

}  // namespace tavrin::platform
