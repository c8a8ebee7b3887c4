// The page bridge's channel from a page's top frame to its web view: a function in the page's
// own world that sends the call as a user message of the page and hands the reply's text back.
// It costs one message each way, as a script message does, with nothing in between; and since
// only top frames get it, a frame cannot call even if it learnt the invoke key. A call's bytes
// payload goes beside its message in a memory file: handed over as a request body, the engine
// would copy it on the UI process's main thread.
#include "platform/gtk/web_extension/ipc_channel.hpp"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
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

// The bytes of an ArrayBuffer or a typed array in a new memory file, or -1.
int bytes_file(JSCValue* payload) {
  const char* data = nullptr;
  gsize size = 0;
  if (jsc_value_is_array_buffer(payload)) {
    data = static_cast<const char*>(jsc_value_array_buffer_get_data(payload, &size));
  } else if (jsc_value_is_typed_array(payload)) {
    data = static_cast<const char*>(jsc_value_typed_array_get_data(payload, nullptr));
    size = jsc_value_typed_array_get_size(payload);
  } else {
    return -1;
  }
  if (!data && size > 0) return -1;
  const int fd = memfd_create("tavrin-ipc-bytes", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (gsize written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<gsize>(n);
  }
  return fd;
}

// Sends a call with a bytes payload; false when the payload is not one it can send, which the
// entry then sends another way.
gboolean send_bytes_call(const char* head, JSCValue* payload, JSCValue* answer, gpointer data) {
  const auto id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  WebKitWebPage* page = the_extension ? webkit_web_extension_get_page(the_extension, id) : nullptr;
  if (!page || !head || !payload || !answer || !jsc_value_is_function(answer)) return FALSE;
  const int fd = bytes_file(payload);
  if (fd < 0) return FALSE;
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new_with_fd_list(kIpcChannelMessage, g_variant_new_string(head), files),
      nullptr, on_reply, g_object_ref(answer));
  g_object_unref(files);
  return TRUE;
}

void define_hidden(JSCContext* context, const char* name, JSCValue* value) {
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the entry can take it away; never listed.
  jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, value);
  g_object_unref(global);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  gpointer id = GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page)));
  JSCValue* channel = jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), id, nullptr,
                                             G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  define_hidden(context, kIpcChannelGlobal, channel);
  g_object_unref(channel);
  JSCValue* bytes =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_bytes_call), id, nullptr,
                             G_TYPE_BOOLEAN, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  define_hidden(context, kIpcBytesGlobal, bytes);
  g_object_unref(bytes);
  g_object_unref(context);
}

}  // namespace

void start_ipc_channel(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace tavrin::platform::gtk
