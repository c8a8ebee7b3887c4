// Starts GTK and a notification daemon on the private session bus, then runs the cases on the
// main thread.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Asks the bus itself whether the notification name has an owner, which does not start a service.
// Failing to reach the bus or to get a reply within 2000 ms counts as no owner, so the caller can
// simply ask again.
bool service_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(nullptr, nullptr);

  const gchar* daemon[] = {TAVRIN_DUNST, "-verbosity", "crit", nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // Without the do-not-reap flag GLib would detach the child, and the waitpid at the end could not
  // collect it.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(daemon), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "cannot start the notification daemon: %s\n", error->message);
    return 1;
  }
  // The spawn returns before the daemon has claimed its name, and a notification sent earlier
  // would find no owner.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!service_owned() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const int result = RUN_ALL_TESTS();
  // Stopped and then reaped, so the daemon does not outlive the run.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  return result;
}
