/*
 * Runs a small D-Bus service on a thread of its own and lets the test thread wait for what arrives
 * there. The constructor starts the thread and returns once the name request is settled or its
 * wait runs out, so callers check owned() before relying on the service. D-Bus callbacks run in
 * the thread's private main context and write their results under one mutex, and a condition
 * variable wakes the waiting side. The destructor sets a flag, wakes the loop and joins.
 */
#pragma once
// A stand-in StatusNotifierWatcher on the test's session bus, as a panel that shows tray icons
// runs one: it owns the watcher's name, says a host is there, and keeps every item that registers.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::e2e {

struct NotifierItem {
  std::string service;  // the item's bus name
  std::string path;     // its object path
};

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher() : thread_([this] { serve(); }) {
    // The predicate is tested before sleeping, so an outcome that the thread reported before this
    // lock is not missed.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return owned_ || failed_; });
  }
  ~StatusNotifierWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The flag is set before the wakeup. If the loop has just read the old flag, the wakeup still
    // makes its next blocking iteration return, so join() cannot hang there.
    g_main_context_wakeup(context_);
    thread_.join();
    // Released only after the join, since serve() uses the context up to its last line.
    g_main_context_unref(context_);
  }
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool owned() const {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // The first item that registered, waiting up to `timeout`.
  std::optional<NotifierItem> wait_item(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Items are never removed, so a call after the first registration returns at once, and
    // repeated calls give the same item.
    if (!changed_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
  }

 private:
  // GDBus checks incoming arguments against this description, which is why on_call can unpack a
  // single string without testing its type.
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto& watcher = *static_cast<StatusNotifierWatcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* named = nullptr;
      g_variant_get(parameters, "(&s)", &named);
      // Items name either their object path (on the caller's connection) or a bus name.
      NotifierItem item = named[0] == '/' ? NotifierItem{sender, named}
                                          : NotifierItem{named, "/StatusNotifierItem"};
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.service + item.path).c_str()),
                                    nullptr);
      // Stored before the reply goes out, so a caller that has its answer is already in the list.
      std::lock_guard lock(watcher.mutex_);
      watcher.items_.push_back(std::move(item));
      watcher.changed_.notify_all();
    }
    // Both methods end here: registering a host stores nothing and gets the same empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer self) {
    auto& watcher = *static_cast<StatusNotifierWatcher*>(self);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The remaining readable property, the item list, in the same joined form as the signal.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(watcher.mutex_);
    for (const auto& item : watcher.items_)
      g_variant_builder_add(&items, "s", (item.service + item.path).c_str());
    return g_variant_builder_end(&items);
  }

  void serve() {
    // Must come before the registrations below: GDBus delivers callbacks to the context that is
    // the thread's default at that time, and the loop runs only this one.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, &on_property, nullptr, {}};
    guint object = 0;
    guint name = 0;
    if (bus && info) {
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const char*, gpointer self) {
            auto& watcher = *static_cast<StatusNotifierWatcher*>(self);
            std::lock_guard lock(watcher.mutex_);
            watcher.owned_ = true;
            watcher.changed_.notify_all();
          },
          +[](GDBusConnection*, const char*, gpointer self) {
            auto& watcher = *static_cast<StatusNotifierWatcher*>(self);
            std::lock_guard lock(watcher.mutex_);
            watcher.failed_ = true;
            watcher.changed_.notify_all();
          },
          this, nullptr);
    } else {
      std::lock_guard lock(mutex_);
      // Without a bus no name callback will ever come, so this ends the constructor's wait early.
      failed_ = true;
      changed_.notify_all();
    }
    for (;;) {
      {
        // The lock is dropped before the iteration, because the callbacks dispatched there take
        // the same mutex on this thread.
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      g_main_context_iteration(context_, TRUE);
    }
    // An id of 0 means that step never succeeded and has nothing to undo.
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NotifierItem> items_;
  bool owned_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  GMainContext* context_ = g_main_context_new();
  // Declared last so that the mutex, the flags and the context exist before serve() starts using
  // them.
  std::thread thread_;
};

}  // namespace tavrin::e2e
