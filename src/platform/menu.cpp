#include "platform/menu.hpp"

#include <algorithm>
#include <array>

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

MenuItem MenuItem::standard_item(StandardMenuItem which, std::string text) {
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = which;
  item.text = std::move(text);
  return item;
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
  return key[1] != '0' && n >= 1 && n <= 24;
}

bool is_key(std::string_view key) {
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
