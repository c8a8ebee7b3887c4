/*
 * Calls a function once, when an injected script reports that the page has been drawn or when a
 * timer runs out. Both paths meet in fire, which stops the timer and the signal before calling
 * out, so the later one finds nothing left to do.
 */
#include "platform/gtk/first_paint.hpp"

#include <utility>

#include "platform/gtk/ipc_calls.hpp"

namespace tavrin::platform::gtk {
namespace {

// The script and the signal's detail spell this name out again; all three must agree or no report
// arrives.
constexpr const char* kHandler = "tavrinFirstPaint";
// Three frames: the page's first frame is shown by the second, and the report
// arrives after anything the page itself sends at its first paint.
constexpr const char* kScript =
    "addEventListener('load', () => requestAnimationFrame(() => "
    "requestAnimationFrame(() => "
    "requestAnimationFrame(() => "
    "window.webkit.messageHandlers.tavrinFirstPaint.postMessage(0)))),"
    " {once: true});";

}  // namespace

FirstPaintWatch::FirstPaintWatch(WebKitUserContentManager* manager, std::function<void()> painted,
                                 unsigned fallback_ms)
    : manager_(manager), painted_(std::move(painted)) {
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler,
                                                                       kIpcWorld);
  g_signal_connect(manager, "script-message-received::tavrinFirstPaint", G_CALLBACK(on_report),
                   this);
  // Injected at document start so that its listener is in place before the load event.
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kIpcWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  fallback_ = g_timeout_add(fallback_ms, &FirstPaintWatch::on_fallback, this);
}

FirstPaintWatch::~FirstPaintWatch() {
  if (fallback_) g_source_remove(fallback_);
  g_signal_handlers_disconnect_by_data(manager_, this);
}

// The callback is moved into a local first, so it survives even if running it destroys this watch.
void FirstPaintWatch::fire() {
  if (fallback_) g_source_remove(fallback_);
  fallback_ = 0;
  g_signal_handlers_disconnect_by_data(manager_, this);
  // Called last: it may end this watch's web view.
  if (auto painted = std::exchange(painted_, nullptr)) painted();
}

void FirstPaintWatch::on_report(WebKitUserContentManager*, JSCValue*, gpointer self) {
  static_cast<FirstPaintWatch*>(self)->fire();
}

gboolean FirstPaintWatch::on_fallback(gpointer self) {
  auto& watch = *static_cast<FirstPaintWatch*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so the id is cleared to keep fire from removing it
  // as well. The watch may be gone once fire returns.
  watch.fallback_ = 0;
  watch.fire();
  return G_SOURCE_REMOVE;
}

}  // namespace tavrin::platform::gtk
