// The whole program against a stand-in notification service that, like the services of Wayland
// desktops, sends an activation token just before the click: the main window is presented with
// it. Under Xvfb the token is an X11 startup id, whose time GTK gives the window manager.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "e2e/diagnostics/stand_in.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using namespace tavrin::e2e;

constexpr const char* kInterface = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// org.freedesktop.Notifications on the test's session bus, served from a thread of its own.
class NotificationService {
 public:
  NotificationService() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::starting; });
  }
  ~NotificationService() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return state_ == State::owned;
  }

  // The id of the first notification titled `summary`, once the program has sent it.
  std::optional<guint32> wait_for(const std::string& summary, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<guint32> id;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& [sent_id, sent_summary] : sent_)
        if (sent_summary == summary) id = sent_id;
      return id.has_value();
    });
    return id;
  }

  // What a service does when the user clicks the notification itself.
  void click(guint32 id, const std::string& token) {
    emit("ActivationToken", g_variant_new("(us)", id, token.c_str()));
    emit("ActionInvoked", g_variant_new("(us)", id, "default"));
  }

 private:
  enum class State { starting, owned, failed };

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "Notify") {
      const gchar* summary = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      std::lock_guard lock(self->mutex_);
      const guint32 id = static_cast<guint32>(self->sent_.size()) + 1;
      self->sent_.emplace_back(id, summary);
      self->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "stand-in", "tavrin", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
    const guint object =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      state_ = answer == 1 ? State::owned : State::failed;  // 1: the primary owner
      changed_.notify_all();
    }
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::vector<std::pair<guint32, std::string>> sent_;
};

TEST(NotificationActivation, AClickPresentsTheMainWindowWithTheServicesToken) {
  NotificationService service;
  ASSERT_TRUE(service.owned()) << "another notification service holds the name";
  StandIn stand_in;
  ASSERT_TRUE(stand_in.bound()) << "port 3001 is taken";
  tavrin::testing::TempFolder root;
  ProgramRun program(root.path(),
                     {{"TAVRIN_E2E_HOST", kHost}, {"TAVRIN_E2E_HIDE_AFTER_READY", "1"}});
  ASSERT_TRUE(program.wait_report("hidden", kPatience)) << "the main window was never ready";
  // The content view is made once the toolbar has painted; its page may still be loading.
  ASSERT_TRUE(program.wait_report("content-load", kPatience)) << "the content page never loaded";

  program.eval("main-content", R"JS(
    window.__TAVRIN_SHELL_IPC__.invoke('send_web_notification',
        { title: '论文已就绪', body: '点击查看', href: '/papers/7' })
      .then((reply) => window.__e2eReport({ sent: reply }),
            (error) => window.__e2eReport({ sent: 'error: ' + String(error) }));
  )JS");
  const auto id = service.wait_for("论文已就绪", kPatience);
  ASSERT_TRUE(id) << "the program never sent the notification";

  // An X11 startup id as a launcher makes it, with the time of the click.
  const std::string token = "stand-in-notifications-1-e2e-tavrin-0_TIME4242";
  service.click(*id, token);
  // The main window is mapped again...
  const std::string window = main_window_shown();
  ASSERT_FALSE(window.empty()) << "the main window was not shown again";
  // ...as the click's: GTK takes the time from the startup id for the window manager, which
  // grants the focus by it.
  EXPECT_EQ(run_command("xprop -id " + window + " _NET_WM_USER_TIME"),
            "_NET_WM_USER_TIME(CARDINAL) = 4242\n");
  EXPECT_TRUE(program.wait_report_if(
      "ipc",
      [](const nlohmann::json& r) {
        return r["payload"].value("landed", "") == "http://localhost:3001/papers/7";
      },
      kPatience))
      << "main-content never reached the target";
}

}  // namespace
