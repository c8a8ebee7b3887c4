/*
 * Puts one tray icon on the session bus as an object that a panel reads and calls. create exports
 * the object, then asks for its own bus name. Owning that name starts a watch, and whenever the
 * watcher name has an owner the item registers with it. From then on GDBus routes property reads
 * and clicks to two static handlers, which get the item as a raw pointer. That pointer must stay
 * valid until the destructor has undone the watch, the name and the export.
 */
#include "platform/gtk/status_notifier_item.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tavrin::platform::gtk {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this text, so a type given here must
// match what on_property returns and what on_call unpacks.
constexpr const char* kXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// An empty array has no child to infer its type from, so the element type is spelled out.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Unique among the items of this process, as the protocol asks of the bus names.
std::string next_bus_name() {
  // Counts from 1, so the first item of process 4321 is org.kde.StatusNotifierItem-4321-1.
  static std::atomic<int> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter);
}

}  // namespace

// Takes its own reference on the connection, which the destructor gives back.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, NotifierItemProperties properties,
                                       Click activate, Click context_menu)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      properties_(std::move(properties)),
      activate_(std::move(activate)),
      context_menu_(std::move(context_menu)),
      bus_name_(next_bus_name()) {}

// An id of 0 means that step was never reached, so an item that create gave up on is torn down by
// the same code. The connection goes last, because unregistering the object still uses it.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (name_) g_bus_unown_name(name_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(
    GDBusConnection* bus, NotifierItemProperties properties, Click activate, Click context_menu) {
  if (!bus) return unexpected(std::string("no session bus for the tray icon"));
  auto item = std::make_unique<StatusNotifierItem>(bus, std::move(properties), std::move(activate),
                                                   std::move(context_menu));
  // Parsed once, shared by later items and kept for the life of the process.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // There is no setter, since kXml declares each property as read only.
  static const GDBusInterfaceVTable vtable = {&on_call, &on_property, nullptr, {}};
  GError* error = nullptr;
  // Exported before the name is requested, so that a panel which sees the name finds the object
  // there. Moving the unique_ptr out later does not move the item, so the pointer given here stays
  // good.
  item->object_ = g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &vtable,
                                                    item.get(), nullptr, &error);
  if (!item->object_) {
    std::string text = "cannot export the tray icon: ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    return unexpected(text);
  }
  // The panel reads the item from its bus name, so it registers once it owns that name, and
  // again with every watcher that starts later.
  item->name_ = g_bus_own_name_on_connection(
      bus, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection* connection, const char*, gpointer self) {
        auto* it = static_cast<StatusNotifierItem*>(self);
        // Keeps to a single watch if the name is acquired again, as the destructor ends just one.
        if (it->watch_) return;
        it->watch_ = g_bus_watch_name_on_connection(
            connection, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, gpointer self) {
              // Runs for a watcher that is already there as well as for one that appears later.
              static_cast<StatusNotifierItem*>(self)->register_with_watcher();
            },
            nullptr, self, nullptr);
      },
      nullptr, item.get(), nullptr);
  // Success means the object is exported; owning the name and registering follow from the main
  // loop.
  return item;
}

// Sends without waiting, and the outcome is not looked at. The watcher gets the bus name alone,
// not the object path.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void StatusNotifierItem::set_status(const std::string& status) {
  if (status == status_) return;
  // Stored before the signal goes out, so a panel that reads Status in response gets the new
  // value. Setting "Active" on a fresh item returns above and signals nothing.
  status_ = status;
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kInterface, "NewStatus",
                                g_variant_new("(s)", status_.c_str()), nullptr);
}

void StatusNotifierItem::on_call(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  // Answer first: what a click starts may run a nested main loop (a menu that grabs the pointer).
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // SecondaryActivate and Scroll get the empty reply above and do nothing more.
  if (std::strcmp(method, "Activate") == 0 || std::strcmp(method, "ContextMenu") == 0) {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // The first letter tells the two names apart: ContextMenu with (10, 20) starts with 'C', so
    // context_menu_ runs with 10 and 20.
    const Click& click = method[0] == 'A' ? item.activate_ : item.context_menu_;
    if (click) click(x, y);
  }
}

// Returns a new value for each read, which GDBus takes over.
GVariant* StatusNotifierItem::on_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* name, GError**, gpointer self) {
  const auto& item = *static_cast<StatusNotifierItem*>(self);
  const auto& p = item.properties_;
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(p.id.c_str());
  if (n == "Title") return g_variant_new_string(p.title.c_str());
  if (n == "Status") return g_variant_new_string(item.status_.c_str());
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(p.icon_name.c_str());
  if (n == "IconThemePath") return g_variant_new_string(p.icon_theme_path.c_str());
  if (n == "ItemIsMenu") return g_variant_new_boolean(p.item_is_menu);
  // Needs a valid D-Bus object path in menu_path; an empty string is not one.
  if (n == "Menu") return g_variant_new_object_path(p.menu_path.c_str());
  // The tooltip text goes in the title field, with the icon name, pixmaps and body left empty. The
  // "@" lets the ready-made array go in as it is.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), p.tooltip.c_str(), "");
  // Covers IconPixmap, OverlayIconPixmap and AttentionIconPixmap, and must come before the string
  // fallback, whose type would not match theirs.
  if (n.ends_with("Pixmap")) return no_pixmaps();
  return g_variant_new_string("");  // the overlay and attention icons, and the movie
}

}  // namespace tavrin::platform::gtk
