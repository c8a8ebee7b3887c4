/*
 * Copies a byte string into a memory file without blocking the caller: a GTask worker does the
 * writing, then the task's callback hands over the descriptor. One heap ReplyFile carries the
 * bytes, the callback and the result through both stages. The worker is done with it before the
 * callback runs, so it needs no lock.
 */
#include "platform/gtk/ipc_reply_file.hpp"

#include <gio/gio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace tavrin::platform::gtk {
namespace {

struct ReplyFile {
  std::string bytes;
  std::function<void(int)> done;
  int fd = -1;
};

int bytes_in_file(const std::string& bytes) {
  const int fd = memfd_create("tavrin-ipc-reply", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t written = 0; written < bytes.size();) {
    // A write may be short: if 4 of 10 bytes go in, the next pass writes 6 from offset 4.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

void write_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& file = *static_cast<ReplyFile*>(data);
  file.fd = bytes_in_file(file.bytes);
  // Freed here: dropping a large reply takes milliseconds the main loop need not spend.
  std::string().swap(file.bytes);
  g_task_return_boolean(task, TRUE);
}

void on_file_written(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<ReplyFile> file(static_cast<ReplyFile*>(data));
  file->done(file->fd);
}

}  // namespace

void write_reply_file(std::string bytes, std::function<void(int fd)> done) {
  auto owned = std::make_unique<ReplyFile>(ReplyFile{std::move(bytes), std::move(done)});
  ReplyFile* file = owned.release();
  GTask* task = g_task_new(nullptr, nullptr, on_file_written, file);
  // No destroy function here, because on_file_written frees the same object.
  g_task_set_task_data(task, file, nullptr);
  g_task_run_in_thread(task, write_file);
  g_object_unref(task);
}

}  // namespace tavrin::platform::gtk
