// The page bridge's channel from a page's top frame to its web view: a function in the page's
// own world that sends the call as a user message of the page and hands the reply's text back.
// It costs one message each way, as a script message does, with nothing in between; and since
// only top frames get it, a frame cannot call even if it learnt the invoke key. A call's bytes
// payload goes beside its message in a memory file: handed over as a request body, the engine
// would copy it on the UI process's main thread. A raw-bytes reply comes back the same way.
#include "platform/gtk/web_extension/ipc_channel.hpp"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <JavaScriptCore/JavaScript.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/web_extension/ipc_channel_protocol.hpp"

namespace tavrin::platform::gtk {
namespace {

WebKitWebExtension* the_extension = nullptr;

// Hands the text of a call's reply (or of why there is none) to `answer`, with the file of a
// raw-bytes answer, or -1; `answer` closes the file.
template <typename Answer>
void with_reply(GObject* source, GAsyncResult* result, Answer&& answer) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    const int fd =
        files && g_unix_fd_list_get_length(files) == 1 ? g_unix_fd_list_get(files, 0, nullptr) : -1;
    answer(g_variant_get_string(parameters, nullptr), fd);
  } else {
    answer((std::string("e") + (error ? error->message : "invalid IPC reply")).c_str(), -1);
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
}

// The length of a reply's file, or none when it is not one.
std::optional<std::size_t> file_length(int fd) {
  struct stat about {};
  if (fd < 0 || ::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(about.st_size);
}

// Reads the whole file, from its start, into `data`.
bool read_file(int fd, void* data, std::size_t length) {
  auto* at = static_cast<char*>(data);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::pread(fd, at + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr const char* kUnreadableReply = "ecould not read the reply's bytes";

// The answer function of a call with a bytes payload, held until its reply comes.
void on_bytes_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* answer = JSC_VALUE(data);
  with_reply(source, result, [answer](const char* text, int fd) {
    JSCValue* buffer = nullptr;
    if (fd >= 0) {
      // Made by the engine, so that its collector counts the bytes.
      const auto length = file_length(fd);
      JSCValue* array = length ? jsc_value_new_typed_array(jsc_value_get_context(answer),
                                                           JSC_TYPED_ARRAY_UINT8, *length)
                               : nullptr;
      if (array && read_file(fd, jsc_value_typed_array_get_data(array, nullptr), *length))
        buffer = jsc_value_typed_array_get_buffer(array);
      if (array) g_object_unref(array);
      ::close(fd);
      if (!buffer) text = kUnreadableReply;
    }
    JSCValue* returned = buffer ? jsc_value_function_call(answer, G_TYPE_STRING, text,
                                                          JSC_TYPE_VALUE, buffer, G_TYPE_NONE)
                                : jsc_value_function_call(answer, G_TYPE_STRING, text, G_TYPE_NONE);
    if (returned) g_object_unref(returned);
    if (buffer) g_object_unref(buffer);
  });
  g_object_unref(answer);
}

// A JSON call's answer function, kept from the collector until its reply comes. The channel for
// these calls, the busiest, is made with the engine's C script API: its GObject one costs a
// wrapper object per value that crosses, a good part of a short call's time.
struct PendingAnswer {
  JSGlobalContextRef context;
  JSObjectRef answer;
};

// An ArrayBuffer of the file's bytes, or null.
JSValueRef buffer_of_file(JSContextRef context, int fd) {
  const auto length = file_length(fd);
  if (!length) return nullptr;
  JSObjectRef array =
      JSObjectMakeTypedArray(context, kJSTypedArrayTypeUint8Array, *length, nullptr);
  if (!array) return nullptr;
  void* data = JSObjectGetTypedArrayBytesPtr(context, array, nullptr);
  if ((!data && *length > 0) || !read_file(fd, data, *length)) return nullptr;
  return JSObjectGetTypedArrayBuffer(context, array, nullptr);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  JSGlobalContextRef context = pending->context;
  with_reply(source, result, [&](const char* text, int fd) {
    JSValueRef arguments[2] = {nullptr, nullptr};
    if (fd >= 0) {
      arguments[1] = buffer_of_file(context, fd);
      ::close(fd);
      if (!arguments[1]) text = kUnreadableReply;
    }
    JSStringRef string = JSStringCreateWithUTF8CString(text);
    arguments[0] = JSValueMakeString(context, string);
    JSStringRelease(string);
    JSObjectCallAsFunction(context, pending->answer, nullptr, arguments[1] ? 2 : 1, arguments,
                           nullptr);
  });
  JSValueUnprotect(context, pending->answer);
  JSGlobalContextRelease(context);
}

// The text of a script string, as a GVariant string.
GVariant* string_variant(JSContextRef context, JSValueRef value) {
  JSStringRef string = JSValueToStringCopy(context, value, nullptr);
  if (!string) return nullptr;
  const std::size_t most = JSStringGetMaximumUTF8CStringSize(string);
  auto* text = static_cast<char*>(g_malloc(most));
  JSStringGetUTF8CString(string, text, most);
  JSStringRelease(string);
  return g_variant_new_take_string(text);
}

// channel(message, answer): the page's id is the function's private data.
JSValueRef send_call(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t count,
                     const JSValueRef arguments[], JSValueRef*) {
  JSValueRef nothing = JSValueMakeUndefined(context);
  const auto id = static_cast<guint64>(GPOINTER_TO_SIZE(JSObjectGetPrivate(function)));
  WebKitWebPage* page = the_extension ? webkit_web_extension_get_page(the_extension, id) : nullptr;
  if (!page || count < 2 || !JSValueIsString(context, arguments[0]) ||
      !JSValueIsObject(context, arguments[1]))
    return nothing;
  JSObjectRef answer = JSValueToObject(context, arguments[1], nullptr);
  if (!answer || !JSObjectIsFunction(context, answer)) return nothing;
  GVariant* message = string_variant(context, arguments[0]);
  if (!message) return nothing;
  JSValueProtect(context, answer);
  auto pending = std::make_unique<PendingAnswer>(
      PendingAnswer{JSGlobalContextRetain(JSContextGetGlobalContext(context)), answer});
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kIpcChannelMessage, message),
                                       nullptr, on_reply, pending.release());
  return nothing;
}

JSClassRef channel_class() {
  static JSClassRef made = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "TavrinIpcChannel";
    definition.callAsFunction = send_call;
    return JSClassCreate(&definition);
  }();
  return made;
}

// The frame's global object of `world`, from the engine's C script API, which it offers only
// through a call it has deprecated.
JSGlobalContextRef global_context(WebKitFrame* frame, WebKitScriptWorld* world) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_frame_get_javascript_context_for_script_world(frame, world);
#pragma GCC diagnostic pop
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

// Sends a call whose payload goes in a file; false when the payload is not one it can send, which
// the entry then sends another way.
gboolean send_bytes_call(const char* text, JSCValue* payload, JSCValue* answer, gpointer data) {
  const auto id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  WebKitWebPage* page = the_extension ? webkit_web_extension_get_page(the_extension, id) : nullptr;
  if (!page || !text || !payload || !answer || !jsc_value_is_function(answer)) return FALSE;
  const int fd = bytes_file(payload);
  if (fd < 0) return FALSE;
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new_with_fd_list(kIpcChannelMessage, g_variant_new_string(text), files),
      nullptr, on_bytes_reply, g_object_ref(answer));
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
  if (JSGlobalContextRef global = global_context(frame, world)) {
    JSObjectRef channel = JSObjectMake(global, channel_class(), id);
    JSStringRef name = JSStringCreateWithUTF8CString(kIpcChannelGlobal);
    // Deletable, so that the entry can take it away; never listed.
    JSObjectSetProperty(global, JSContextGetGlobalObject(global), name, channel,
                        kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly, nullptr);
    JSStringRelease(name);
  }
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
