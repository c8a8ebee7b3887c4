#include "platform/gtk/ipc_body.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/ipc_calls.hpp"

namespace tavrin::platform::gtk {
namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;
// A body is read at most this much at a time.
constexpr std::size_t kMostPerRead = 1024 * 1024;
// Room made up front for a body of a known length; a larger one grows as it is read.
constexpr std::size_t kMostReserved = std::size_t{1} << 32;

// The body is read straight into the string handed to the program. Most bodies come with no
// length, so the string grows as it fills, and each growth copies what was read: for a large
// body, copies that would hold the main loop for tens of milliseconds. The worker touches only
// `stream` and `data`; everything else is the main thread's.
struct BodyRead {
  GtkApp* app;
  GObjectPtr<GInputStream> stream;
  std::size_t length = 0;
  std::string data;
  BodyCall call;
};

// The body is in: the call takes its turn among the page's calls.
void deliver(std::unique_ptr<BodyRead> read) {
  BodyCall& call = read->call;
  auto view = call.view.lock();
  if (!view || !view->alive()) {
    call.finish(InvokeReply::error("the web view is gone"));
    return;
  }
  auto responder = main_thread_responder(*read->app, std::move(call.finish));
  view->deliver_call(call.document, call.number,
                     Invoke{std::move(call.command), InvokeBody{call.kind, std::move(read->data)},
                            std::move(call.caller), std::move(responder)});
}

// Asks for huge pages where the kernel hands them out on request: a large body then takes far
// fewer page faults to fill, and is freed in a fraction of the time when the command drops it,
// which it does on the main thread.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Moves what was read into a buffer of `size` bytes, advised before anything touches it.
void grow(std::string& buffer, std::size_t filled, std::size_t size) {
  std::string next;
  next.reserve(size);
  advise_huge_pages(next.data(), next.capacity());
  next.append(buffer, 0, filled);
  next.resize(size);
  buffer.swap(next);
}

void read_body(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
  auto& read = *static_cast<BodyRead*>(data);
  std::string& buffer = read.data;
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      // A known length in one piece, with room for the read that finds the end; else doubling.
      grow(buffer, filled,
           filled == 0 && read.length > 0 ? read.length + 1 : std::max(kFirstChunk, 2 * filled));
    }
    GError* error = nullptr;
    const gssize got =
        g_input_stream_read(read.stream.get(), buffer.data() + filled,
                            std::min(buffer.size() - filled, kMostPerRead), cancel, &error);
    if (got < 0) {
      g_task_return_error(task, error);
      return;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  buffer.resize(filled);
  // A file handed over for this call alone: its pages are freed here, whoever closes it last.
  // The last close of a large one would otherwise take tens of milliseconds, maybe on the main
  // thread.
  if (G_IS_UNIX_INPUT_STREAM(read.stream.get())) {
    const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(read.stream.get()));
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(filled));
    g_input_stream_close(read.stream.get(), nullptr, nullptr);
  }
  g_task_return_boolean(task, TRUE);
}

void on_body_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  if (g_task_propagate_boolean(G_TASK(result), &error)) {
    deliver(std::move(read));
    return;
  }
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  std::string text = error->message;
  g_error_free(error);
  // A cancelled read means the app is going away: leave everything alone.
  if (cancelled) return;
  // Its turn passes, so that the page's later calls go on.
  BodyCall& call = read->call;
  call.finish(InvokeReply::error("could not read the call's body: " + text));
  if (auto view = call.view.lock()) view->skip_call(call.document, call.number);
}

}  // namespace

void read_call_body(GtkApp& app, GObjectPtr<GInputStream> stream, std::size_t length,
                    BodyCall call) {
  auto read = std::make_unique<BodyRead>();
  read->app = &app;
  read->stream = std::move(stream);
  read->length = length <= kMostReserved ? length : 0;
  read->call = std::move(call);
  if (!read->stream) {
    deliver(std::move(read));
    return;
  }
  BodyRead* raw = read.release();
  GTask* task = g_task_new(nullptr, app.ipc_cancellable(), on_body_read, raw);
  g_task_set_task_data(task, raw, nullptr);
  g_task_run_in_thread(task, read_body);
  g_object_unref(task);
}

}  // namespace tavrin::platform::gtk
