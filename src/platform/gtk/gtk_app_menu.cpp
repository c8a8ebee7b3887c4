/*
 * Turns the program's menu model into a GMenu bar and a set of GActions on the GtkApplication, and
 * sends activations back to the app. Setting a menu validates it, drops what the previous one
 * registered, builds the new tree recursively, then installs accelerators and the bar and keeps a
 * copy of the model. Activations come back through the signal handlers, which read what was chosen
 * from the action's target or from a record tied to it. A check mark lives both in its action's
 * state and in the kept model, and the two must change together.
 */
#include "platform/gtk/gtk_app_menu.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::platform::gtk {
namespace {

// Actions of the application ("app."): an item reports its id as the target of one shared action;
// each check item has a stateful action of its own, since its mark is the action's state.
constexpr const char* kItemAction = "menu-item";
// GAction has one enabled flag per action, not per target, so a single item cannot be greyed out
// through the shared action. A disabled item points at this twin instead, which is switched off
// for good.
constexpr const char* kDisabledItemAction = "menu-item-disabled";
constexpr const char* kStandardAction = "menu-standard";
constexpr const char* kDisabledStandardAction = "menu-standard-disabled";

// Translates the program's accelerator notation into GTK's own. Text that does not parse gives
// nullopt, and the item is then built without a shortcut instead of failing the whole menu.
std::optional<std::string> gtk_accelerator_text(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return std::nullopt;
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_of(*parsed, &key, &modifiers);
  gchar* name = gtk_accelerator_name(key, modifiers);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

// Takes over a floating `target`.
std::string detailed(const char* action, GVariant* target) {
  // The target becomes part of the name: "menu-item" with the string target open gives
  // "app.menu-item::open", and "menu-standard" with the number 3 gives "app.menu-standard(3)".
  // Accelerators are registered under such names.
  std::string name = std::string("app.") + action;
  g_variant_ref_sink(target);
  gchar* text = g_action_print_detailed_name(name.c_str(), target);
  g_variant_unref(target);
  std::string result = text;
  g_free(text);
  return result;
}

// Consumes the caller's reference: the application's action map holds its own, so the action then
// lives until it is removed from the map.
void add_action(GtkApplication* application, GSimpleAction* action) {
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

// What on_check needs to know about its item. The path holds the ids from the top of the menu down
// to the item, and the name lacks the "app." prefix because lookups in the action map go without
// it.
struct GtkAppMenu::CheckAction {
  GtkAppMenu* menu;
  std::vector<std::string> path;
  std::string name;
};

// State of a single build pass, shared by the whole recursion. The counter restarts at 0 for each
// menu, which works because the previous menu's check actions are removed first.
struct GtkAppMenu::Build {
  int next_check = 0;
  // Detailed action name to the accelerator that activates it.
  std::vector<std::pair<std::string, std::string>> accelerators;
};

// Registers the shared actions once; they stay across menu changes, while check actions come and
// go with each menu. The parameter types must match the targets made in build_item, or GTK would
// treat the items as unusable.
GtkAppMenu::GtkAppMenu(GtkApp& app, GtkApplication* application)
    : app_(app), application_(application) {
  GSimpleAction* item = g_simple_action_new(kItemAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
  add_action(application_, item);
  GSimpleAction* disabled = g_simple_action_new(kDisabledItemAction, G_VARIANT_TYPE_STRING);
  g_simple_action_set_enabled(disabled, FALSE);
  add_action(application_, disabled);
  GSimpleAction* standard = g_simple_action_new(kStandardAction, G_VARIANT_TYPE_INT32);
  g_signal_connect(standard, "activate", G_CALLBACK(on_standard), this);
  add_action(application_, standard);
  GSimpleAction* disabled_standard =
      g_simple_action_new(kDisabledStandardAction, G_VARIANT_TYPE_INT32);
  g_simple_action_set_enabled(disabled_standard, FALSE);
  add_action(application_, disabled_standard);
}

// The handlers hold a raw pointer to this object, so the actions must leave the application before
// it dies. That needs the application to be still alive here.
GtkAppMenu::~GtkAppMenu() {
  clear_actions();
  for (const char* name :
       {kItemAction, kDisabledItemAction, kStandardAction, kDisabledStandardAction})
    g_action_map_remove_action(G_ACTION_MAP(application_), name);
  gtk_application_set_menubar(application_, nullptr);
}

// An accelerator list holding just the null terminator removes an action's keys. The raw pointers
// in checks_ are dropped before the actions go, since removing an action frees the record it owns.
void GtkAppMenu::clear_actions() {
  const char* none[] = {nullptr};
  for (const auto& name : accelerated_)
    gtk_application_set_accels_for_action(application_, name.c_str(), none);
  accelerated_.clear();
  checks_.clear();
  for (const auto& name : check_actions_)
    g_action_map_remove_action(G_ACTION_MAP(application_), name.c_str());
  check_actions_.clear();
}

// Returns a new reference that the caller must drop, or null for a separator. The path holds the
// ids of the enclosing submenus and is left as it was found.
GMenuItem* GtkAppMenu::build_item(const MenuItem& item, std::vector<std::string>& path,
                                  Build& build) {
  GMenuItem* native = nullptr;
  std::optional<std::string> accelerator = item.accelerator;
  std::string activated;  // the detailed action that an accelerator activates
  switch (item.kind) {
    case MenuItem::Kind::Action: {
      native = g_menu_item_new(item.text.c_str(), nullptr);
      const char* action = item.enabled ? kItemAction : kDisabledItemAction;
      g_menu_item_set_action_and_target_value(native, (std::string("app.") + action).c_str(),
                                              g_variant_new_string(item.id.c_str()));
      activated = detailed(kItemAction, g_variant_new_string(item.id.c_str()));
      break;
    }
    case MenuItem::Kind::Check: {
      // Numbered in depth-first order, "menu-check-0", "menu-check-1" and so on, so names stay
      // distinct across submenus whatever the ids are.
      const std::string name = "menu-check-" + std::to_string(build.next_check++);
      GSimpleAction* action =
          g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(item.checked));
      g_simple_action_set_enabled(action, item.enabled);
      path.push_back(item.id);
      auto check = std::make_unique<CheckAction>(CheckAction{this, path, name});
      path.pop_back();
      // The pointer is noted before release gives the record to the signal closure; set_checked
      // searches this list.
      checks_.push_back(check.get());
      // The action owns the record from here and drops it when it goes.
      g_signal_connect_data(
          action, "activate", G_CALLBACK(on_check), check.release(),
          +[](gpointer data, GClosure*) {
            std::unique_ptr<CheckAction>(static_cast<CheckAction*>(data));
          },
          static_cast<GConnectFlags>(0));
      check_actions_.push_back(name);
      add_action(application_, action);
      activated = "app." + name;
      native = g_menu_item_new(item.text.c_str(), activated.c_str());
      break;
    }
    case MenuItem::Kind::Submenu: {
      path.push_back(item.id);
      GMenu* submenu = build_menu(item.items, path, build);
      path.pop_back();
      native = g_menu_item_new_submenu(item.text.c_str(), G_MENU_MODEL(submenu));
      g_object_unref(submenu);
      break;
    }
    case MenuItem::Kind::Standard: {
      const std::string text =
          item.text.empty() ? std::string(standard_menu_text(item.standard)) : item.text;
      native = g_menu_item_new(text.c_str(), nullptr);
      const int which = static_cast<int>(item.standard);
      const char* action = item.enabled ? kStandardAction : kDisabledStandardAction;
      g_menu_item_set_action_and_target_value(native, (std::string("app.") + action).c_str(),
                                              g_variant_new_int32(which));
      // An accelerator given by the program wins over the usual one of the standard item.
      if (!accelerator) {
        if (auto usual = standard_menu_accelerator(item.standard))
          accelerator = std::string(*usual);
      }
      // An editing item leaves this empty: its shortcut is still shown through the "accel"
      // attribute below, but is not registered with the application, which would otherwise take
      // the key.
      if (!is_editing_menu_item(item.standard))
        activated = detailed(kStandardAction, g_variant_new_int32(which));
      break;
    }
    case MenuItem::Kind::Separator:
      break;
  }
  if (!native) return nullptr;
  if (!item.id.empty()) g_menu_item_set_attribute(native, "id", "s", item.id.c_str());
  if (accelerator) {
    if (auto text = gtk_accelerator_text(*accelerator)) {
      g_menu_item_set_attribute(native, "accel", "s", text->c_str());
      if (!activated.empty()) build.accelerators.emplace_back(activated, *text);
    }
  }
  return native;
}

// Returns a new reference. With a separator present, items go into sections: A, separator, B, C
// becomes the sections [A] and [B, C]. Without one they go straight into the menu.
GMenu* GtkAppMenu::build_menu(const std::vector<MenuItem>& items, std::vector<std::string>& path,
                              Build& build) {
  GMenu* menu = g_menu_new();
  // Separators split a menu into sections, which the desktop draws with lines between them.
  const bool sectioned = std::any_of(items.begin(), items.end(), [](const MenuItem& item) {
    return item.kind == MenuItem::Kind::Separator;
  });
  GMenu* section = sectioned ? g_menu_new() : nullptr;
  auto close_section = [&] {
    // Leading, trailing or doubled separators produce empty sections, which are dropped here so
    // they draw no stray lines.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  };
  for (const auto& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      if (sectioned) {
        close_section();
        section = g_menu_new();
      }
      continue;
    }
    if (GMenuItem* native = build_item(item, path, build)) {
      g_menu_append_item(section ? section : menu, native);
      g_object_unref(native);
    }
  }
  if (sectioned) close_section();
  return menu;
}

// Validation comes first, so a rejected menu leaves the current one untouched. Clearing must
// precede building: both menus use the same check action names, and clearing afterwards would
// remove the new actions.
Status GtkAppMenu::set(const Menu& menu) {
  if (auto valid = validate_menu(menu); !valid) return valid;
  clear_actions();
  Build build;
  std::vector<std::string> path;
  GMenu* bar = build_menu(menu.items, path, build);
  // Setting accelerators replaces an action's whole list, so keys are grouped by action first. Two
  // items with the id open, one on Ctrl+O and one on F3, share one detailed action and would
  // otherwise keep just the last key.
  std::map<std::string, std::vector<std::string>> accelerators;
  for (auto& [action, accelerator] : build.accelerators)
    accelerators[action].push_back(std::move(accelerator));
  for (auto& [action, keys] : accelerators) {
    std::vector<const char*> list;
    for (const auto& key : keys) list.push_back(key.c_str());
    list.push_back(nullptr);
    gtk_application_set_accels_for_action(application_, action.c_str(), list.data());
    accelerated_.push_back(action);
  }
  gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  g_object_unref(bar);
  model_ = menu;
  return {};
}

// The item must be a check item in the kept model and have a record with the very same path; a
// shorter or longer path does not match. Setting the state directly does not activate the action,
// so the program gets no menu event for its own change.
Status GtkAppMenu::set_checked(std::span<const std::string> path, bool checked) {
  MenuItem* item = model_ ? find_menu_item(*model_, path) : nullptr;
  auto check = std::find_if(checks_.begin(), checks_.end(), [&](const CheckAction* c) {
    return std::equal(c->path.begin(), c->path.end(), path.begin(), path.end());
  });
  if (!item || item->kind != MenuItem::Kind::Check || check == checks_.end())
    return unexpected(std::string("no such check item in the application menu"));
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application_), (*check)->name.c_str());
  if (!action) return unexpected(std::string("the check item's action is gone"));
  g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
  item->checked = checked;
  return {};
}

void GtkAppMenu::on_item(GSimpleAction*, GVariant* parameter, gpointer self) {
  static_cast<GtkAppMenu*>(self)->app_.emit_menu_event(g_variant_get_string(parameter, nullptr));
}

// With a handler connected, GSimpleAction does not flip a boolean state by itself, so the toggle
// is done here.
void GtkAppMenu::on_check(GSimpleAction* action, GVariant*, gpointer data) {
  auto* check = static_cast<CheckAction*>(data);
  GVariant* state = g_action_get_state(G_ACTION(action));
  const bool now = !g_variant_get_boolean(state);
  g_variant_unref(state);
  // The platform's own behaviour first: the item's mark toggles, then the program hears of it.
  g_simple_action_set_state(action, g_variant_new_boolean(now));
  GtkAppMenu& menu = *check->menu;
  // Copied out because the record that holds it may be freed while the event is delivered.
  const std::string id = check->path.back();
  if (menu.model_) {
    if (MenuItem* item = find_menu_item(*menu.model_, check->path)) item->checked = now;
  }
  // May replace the whole menu, and `check` with it.
  menu.app_.emit_menu_event(id);
}

// The target carries the StandardMenuItem value that build_item stored as an int32. The item runs
// against the active window's label, or an empty label when no shell window matches.
void GtkAppMenu::on_standard(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto& menu = *static_cast<GtkAppMenu*>(self);
  const auto which = static_cast<StandardMenuItem>(g_variant_get_int32(parameter));
  auto window = menu.app_.shell_window_of(gtk_application_get_active_window(menu.application_));
  run_standard_menu_item(menu.app_, window ? window->label() : std::string(), which);
}

}  // namespace tavrin::platform::gtk
