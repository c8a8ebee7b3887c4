// The page bridge's channel from a page's top frame to its web view: a function in the page's
// own world that sends the call as a user message of the page and hands the reply's text back.
// It costs one message each way, as a script message does, with nothing in between; and since
// only top frames get it, a frame cannot call even if it learnt the invoke key.
#include "platform/gtk/web_extension/ipc_channel.hpp"

#include <string>

#include "platform/gtk/web_extension/ipc_channel_protocol.hpp"

namespace tavrin::platform::gtk {
namespace {

WebKitWebExtension* the_extension = nullptr;

// The answer function of one call, held until its reply comes.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* answer = JSC_VALUE(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  std::string text;
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(parameters, nullptr);
  } else {
    text = std::string("e") + (error ? error->message : "invalid IPC reply");
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
  if (JSCValue* returned =
          jsc_value_function_call(answer, G_TYPE_STRING, text.c_str(), G_TYPE_NONE))
    g_object_unref(returned);
  g_object_unref(answer);
}

void send_call(const char* message, JSCValue* answer, gpointer data) {
  const auto id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  WebKitWebPage* page = the_extension ? webkit_web_extension_get_page(the_extension, id) : nullptr;
  if (!page || !message || !answer || !jsc_value_is_function(answer)) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kIpcChannelMessage, g_variant_new_string(message)), nullptr,
      on_reply, g_object_ref(answer));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* channel =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_call),
                             GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))),
                             nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the entry can take it away; never listed.
  jsc_value_object_define_property_data(global, kIpcChannelGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        channel);
  g_object_unref(global);
  g_object_unref(channel);
  g_object_unref(context);
}

}  // namespace

void start_ipc_channel(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace tavrin::platform::gtk
