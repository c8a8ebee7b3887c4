/*
 * Builds GTK menus from the Menu model and carries out their clicks. build_gtk_menu makes the root
 * menu with one accelerator group, and fill and build_item call each other to descend into
 * submenus, which share that group. What a click needs travels on the item as object data: an id
 * for the app's menu-event handler, or a standard item's number with a window label. The label is
 * resolved at click time, so the window may be gone by then, but the app must outlive the menu
 * because the handlers point to it.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <webkit2/webkit2.h>

#include <cctype>
#include <string_view>

#include "platform/gtk/gtk_about_dialog.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::platform::gtk {
namespace {

// Check and action items carry the id; standard items carry the window label and the item's number
// instead. The two strings are copies that are freed with the item.
constexpr const char* kIdKey = "tavrin-menu-id";
constexpr const char* kWindowKey = "tavrin-menu-window";
constexpr const char* kStandardKey = "tavrin-menu-standard";

guint keyval_of(std::string_view key) {
  if (key.size() == 1) {
    // A letter is looked up in lower case, as Shift travels separately as a modifier: "S" gives
    // the keyval of "s".
    return gdk_unicode_to_keyval(
        static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  static constexpr std::pair<std::string_view, const char*> names[] = {
      {"Enter", "Return"},   {"Space", "space"},        {"Backspace", "BackSpace"},
      {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Plus", "plus"},
  };
  for (const auto& [ours, gdk] : names)
    if (key == ours) return gdk_keyval_from_name(gdk);
  // Names that GDK spells the same way, such as "Tab" or "F5", need no table entry. The copy
  // supplies the terminating null that a string_view does not promise.
  return gdk_keyval_from_name(std::string(key).c_str());
}

// The engine's command for an editing item, which acts on the focused web view.
const char* editing_command(StandardMenuItem which) {
  switch (which) {
    case StandardMenuItem::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardMenuItem::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case StandardMenuItem::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case StandardMenuItem::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case StandardMenuItem::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardMenuItem::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      // Null tells run_standard_menu_item that this is not an editing item.
      return nullptr;
  }
}

// Shown beside the item, and carried with it where the menu is exported (a tray's menu), which
// reads it from the item's accelerator in `accels`.
void show_accelerator(GtkWidget* item, GtkAccelGroup* accels, const std::string& text) {
  auto parsed = parse_accelerator(text);
  // Items made with a label hold a GtkAccelLabel as their child, which draws the key.
  auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)));
  // Text that does not parse leaves the item without a shortcut; the item itself still works.
  if (!parsed || !label) return;
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_of(*parsed, &key, &modifiers);
  if (gtk_accelerator_valid(key, modifiers))
    gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
  // Set even when GTK rejects the combination as an accelerator, so the item still gets its label.
  gtk_accel_label_set_accel(label, key, modifiers);
}

const char* window_label_of(GtkMenuItem* item) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(item), kWindowKey));
}

// GTK has already flipped a check item's mark by now. Only the id is passed on, and the Menu model
// is left unchanged.
void on_item_activate(GtkMenuItem* item, gpointer app) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id) static_cast<GtkApp*>(app)->emit_menu_event(id);
}

void on_standard_activate(GtkMenuItem* item, gpointer app) {
  const char* window = window_label_of(item);
  auto which = static_cast<StandardMenuItem>(
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kStandardKey)));
  run_standard_menu_item(*static_cast<GtkApp*>(app), window ? window : "", which);
}

// Declared ahead because build_item needs it for submenus, while fill itself calls build_item.
void fill(GtkApp& app, const std::string& window_label, GtkWidget* menu,
          const std::vector<MenuItem>& items);

// Returns a floating widget, which fill hands to the menu. Separators, submenus and standard items
// return from inside the switch; only check and action items reach the tail that attaches an id.
GtkWidget* build_item(GtkApp& app, const std::string& window_label, GtkAccelGroup* accels,
                      const MenuItem& model) {
  GtkWidget* item = nullptr;
  switch (model.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Check:
      item = gtk_check_menu_item_new_with_label(model.text.c_str());
      // Before the handler: setting the mark activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), model.checked);
      break;
    case MenuItem::Kind::Submenu: {
      item = gtk_menu_item_new_with_label(model.text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      // Must precede fill, which reads the group back from the menu to give it to the items.
      gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
      fill(app, window_label, submenu, model.items);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      gtk_widget_set_sensitive(item, model.enabled);
      return item;
    }
    case MenuItem::Kind::Standard: {
      const std::string text =
          model.text.empty() ? std::string(standard_menu_text(model.standard)) : model.text;
      item = gtk_menu_item_new_with_label(text.c_str());
      auto usual = standard_menu_accelerator(model.standard);
      // The model's own accelerator wins over the usual one. The argument of value_or is evaluated
      // even when it is not used, so the inner value_or covers an item that has no usual
      // accelerator.
      if (model.accelerator || usual)
        show_accelerator(item, accels, model.accelerator.value_or(std::string(usual.value_or(""))));
      g_object_set_data_full(G_OBJECT(item), kWindowKey, g_strdup(window_label.c_str()), g_free);
      // The enum value is packed into the pointer itself, so there is nothing to free.
      g_object_set_data(G_OBJECT(item), kStandardKey,
                        GINT_TO_POINTER(static_cast<int>(model.standard)));
      g_signal_connect(item, "activate", G_CALLBACK(on_standard_activate), &app);
      gtk_widget_set_sensitive(item, model.enabled);
      return item;
    }
    case MenuItem::Kind::Action:
      item = gtk_menu_item_new_with_label(model.text.c_str());
      break;
  }
  if (model.accelerator) show_accelerator(item, accels, *model.accelerator);
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(model.id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &app);
  gtk_widget_set_sensitive(item, model.enabled);
  return item;
}

void fill(GtkApp& app, const std::string& window_label, GtkWidget* menu,
          const std::vector<MenuItem>& items) {
  GtkAccelGroup* accels = gtk_menu_get_accel_group(GTK_MENU(menu));
  for (const auto& model : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(app, window_label, accels, model));
}

}  // namespace

// An unknown label leaves both pointers null. Items that act on a window then do nothing, while
// About and Quit still work.
void run_standard_menu_item(GtkApp& app, const std::string& window_label, StandardMenuItem which) {
  auto window = app.window(window_label);
  auto* shell = window ? dynamic_cast<GtkShellWindow*>(window.get()) : nullptr;
  if (const char* command = editing_command(which)) {
    GtkWidget* focus = shell && shell->native() ? gtk_window_get_focus(shell->native()) : nullptr;
    // Focus may be on another kind of widget or nowhere, and then the command is dropped.
    if (focus && WEBKIT_IS_WEB_VIEW(focus))
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
    // Returns even when nothing was edited, so editing items never reach the switch below.
    return;
  }
  switch (which) {
    case StandardMenuItem::CloseWindow:
      // The result is discarded because a menu click has no caller to report a failure to.
      if (window) (void)window->close();
      break;
    case StandardMenuItem::Minimize:
      if (window) (void)window->minimize();
      break;
    case StandardMenuItem::Zoom:
      if (window) (void)window->toggle_maximize();
      break;
    case StandardMenuItem::Hide:
      if (window) (void)window->hide();
      break;
    case StandardMenuItem::Fullscreen:
      if (shell) shell->toggle_fullscreen();
      break;
    case StandardMenuItem::About:
      show_about_dialog(shell ? shell->native() : nullptr, app.config().product_name,
                        app.config().version);
      break;
    case StandardMenuItem::Quit:
      app.exit(0);
      break;
    default:
      break;
  }
}

void gtk_accelerator_of(const Accelerator& accelerator, guint* key, GdkModifierType* modifiers) {
  *key = keyval_of(accelerator.key);
  // Gathered in an int, since C++ does not convert the result of | back to the enum. Ctrl+Shift+S
  // gives 4 | 1 = 5, with the keyval of "s" in key.
  int mods = 0;
  if (accelerator.control) mods |= GDK_CONTROL_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.super) mods |= GDK_SUPER_MASK;
  *modifiers = static_cast<GdkModifierType>(mods);
}

// The menu is returned with a floating reference, so the caller has to attach it or take
// ownership.
GtkWidget* build_gtk_menu(GtkApp& app, const std::string& window_label, const Menu& menu) {
  GtkWidget* native = gtk_menu_new();
  // The menu's own group: no window takes its keys.
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(native), accels);
  // The menu holds its own reference to the group, so the one from creation is dropped.
  g_object_unref(accels);
  fill(app, window_label, native, menu.items);
  // New widgets start hidden. This shows the items and, through them, the contents of submenus.
  gtk_widget_show_all(native);
  return native;
}

}  // namespace tavrin::platform::gtk
