#include "platform/gtk/gtk_notifications.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

namespace tavrin::platform::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A plain notification must not hold the main loop for long when the service hangs.
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "notification service failed";
  if (error) g_error_free(error);
  return text;
}

struct BusRef {
  GDBusConnection* bus = nullptr;
  ~BusRef() {
    if (bus) g_object_unref(bus);
  }
};

class GtkNotifier final : public Notifier {
 public:
  GtkNotifier(std::string app_name, std::string desktop_entry)
      : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

  Status show(const Notification& notification) override {
    auto id = post(notification, false, nullptr);
    if (!id) return unexpected(id.error());
    return {};
  }

  Status set_application(std::string_view identifier) override {
    std::lock_guard lock(mutex_);
    desktop_entry_ = std::string(identifier);
    return {};
  }

  Result<NotificationAnswer> send_and_wait(const Notification& notification) override;

 private:
  // Sends Notify on `bus` (the shared session bus when null); answers the notification's id.
  Result<guint32> post(const Notification& notification, bool clickable, GDBusConnection* bus);
  // Whether the service reads bodies as markup; asked once, and assumed while it cannot be asked.
  bool body_markup(GDBusConnection* bus);

  std::string app_name_;
  std::mutex mutex_;  // guards desktop_entry_ and body_markup_
  std::string desktop_entry_;
  std::optional<bool> body_markup_;
};

bool GtkNotifier::body_markup(GDBusConnection* bus) {
  {
    std::lock_guard lock(mutex_);
    if (body_markup_) return *body_markup_;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return true;
  bool markup = false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability))
    markup = markup || g_strcmp0(capability, "body-markup") == 0;
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  body_markup_ = markup;
  return markup;
}

Result<guint32> GtkNotifier::post(const Notification& notification, bool clickable,
                                  GDBusConnection* bus) {
  BusRef own;
  if (!bus) {
    GError* error = nullptr;
    own.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!own.bus) return unexpected(take_error(error));
    bus = own.bus;
  }
  std::string entry;
  {
    std::lock_guard lock(mutex_);
    entry = desktop_entry_;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    // The "default" action is the click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "打开");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  // A page's or a manifest's text is shown as it stands: no tags, and no links of its own.
  std::string body = notification.body;
  if (body_markup(bus)) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "",
                                 notification.title.c_str(), body.c_str(), &actions, &hints, -1);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (!reply) return unexpected(take_error(error));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

// What the click-through wait has seen so far; touched only on the waiting thread.
struct Wait {
  GMainLoop* loop = nullptr;
  guint32 id = 0;
  std::optional<NotificationResponse> response;
  std::string activation_token;  // sent just before the action it belongs to
};

void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  guint32 id = 0;
  const gchar* token = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &token);
  if (id == wait->id && !wait->response) wait->activation_token = token;
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (id != wait->id || wait->response) return;
  wait->response = g_strcmp0(action, "default") == 0 ? NotificationResponse::Clicked
                                                     : NotificationResponse::Dismissed;
  g_main_loop_quit(wait->loop);
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  if (id != wait->id || wait->response) return;
  wait->response = NotificationResponse::Dismissed;
  g_main_loop_quit(wait->loop);
}

Result<NotificationAnswer> GtkNotifier::send_and_wait(const Notification& notification) {
  // The signals are delivered to this thread's own context, so the wait never touches the main
  // loop; they queue up until the loop below runs, after the id is known.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Wait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  Result<NotificationAnswer> outcome = NotificationAnswer{};

  GError* error = nullptr;
  BusRef bus;
  bus.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus.bus) {
    outcome = unexpected(take_error(error));
  } else {
    // Only the service's owner may answer: a signal of the same name from another peer is ignored.
    guint action_sub = g_dbus_connection_signal_subscribe(
        bus.bus, kService, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_action_invoked, &wait, nullptr);
    guint closed_sub = g_dbus_connection_signal_subscribe(
        bus.bus, kService, kService, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_closed, &wait, nullptr);
    guint token_sub = g_dbus_connection_signal_subscribe(
        bus.bus, kService, kService, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &on_activation_token, &wait, nullptr);
    auto id = post(notification, true, bus.bus);
    if (!id) {
      outcome = unexpected(id.error());
    } else {
      wait.id = *id;
      g_main_loop_run(wait.loop);
      NotificationAnswer answer;
      answer.response = wait.response.value_or(NotificationResponse::Dismissed);
      if (answer.response == NotificationResponse::Clicked)
        answer.activation_token = std::move(wait.activation_token);
      outcome = std::move(answer);
    }
    g_dbus_connection_signal_unsubscribe(bus.bus, action_sub);
    g_dbus_connection_signal_unsubscribe(bus.bus, closed_sub);
    g_dbus_connection_signal_unsubscribe(bus.bus, token_sub);
  }
  // Drop what the unsubscriptions left queued before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

}  // namespace

std::shared_ptr<Notifier> make_gtk_notifier(const AppConfig& config) {
  return std::make_shared<GtkNotifier>(config.product_name, config.identifier);
}

}  // namespace tavrin::platform::gtk
