// The baseline: one bare WebKitGTK view fetching the same file through a custom scheme whose
// handler streams it from disk, read as an ArrayBuffer, three times; then uploading those bytes
// back through the scheme in the save's chunks, each written to a file that is flushed at the end.
// Run through bench_local_files, which passes: <file> <upload target>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_view.hpp"

namespace {

// Set once in main before the view opens, then read by the scheme handler, which gets no user
// data.
const char* file_path = nullptr;
const char* upload_path = nullptr;
// Stays at -1 until the first upload request opens the target; later chunks append through the
// same descriptor.
int upload_fd = -1;

// The chunks are cut before the clock starts, so slicing is not part of uploadMs. Each fetch is
// awaited before the next, which keeps the chunks in file order, as they carry no offset. A file
// of 1,300,000 bytes makes three: two of 524,288 and one of 251,424.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
addEventListener('load', async () => {
  const result = {reads: []};
  let buffer;
  for (let round = 0; round < 3; round++) {
    const t0 = performance.now();
    buffer = await fetch('bare://localhost/file').then((r) => r.arrayBuffer());
    result.reads.push(performance.now() - t0);
    result.length = buffer.byteLength;
  }
  const bytes = new Uint8Array(buffer);
  const chunks = [];
  for (let at = 0; at < bytes.length; at += 512 * 1024) chunks.push(bytes.slice(at, at + 512 * 1024));
  const t0 = performance.now();
  for (const chunk of chunks) {
    const answer = await fetch('bare://localhost/upload', {method: 'POST', body: chunk});
    if (!answer.ok) throw new Error('upload failed');
  }
  await fetch('bare://localhost/finish', {method: 'POST'});
  result.uploadMs = performance.now() - t0;
  result.chunks = chunks.length;
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(result));
});
</script></body></html>)HTML";

// The length of -1 means that `text` ends in a null byte. With no destroy function the stream
// neither copies nor frees it, so the text must outlive the response; the callers pass constants.
void finish_text(WebKitURISchemeRequest* request, const char* text, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(text, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, type);
  g_object_unref(stream);
}

// Appends the request's body to the upload file.
bool write_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body has no stream, which counts as a failed upload.
  if (!body) return false;
  char buffer[1 << 16];
  for (;;) {
    const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n < 0) break;
    // End of the stream is the one successful way out; a read error leaves the loop and returns
    // false.
    if (n == 0) {
      g_object_unref(body);
      return true;
    }
    // write() may take fewer bytes than asked. If it takes 40,000 of 65,536, the next turn starts
    // at 40,000 with 25,536 left.
    for (gssize done = 0; done < n;) {
      const ssize_t w = write(upload_fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        g_object_unref(body);
        return false;
      }
      done += w;
    }
  }
  g_object_unref(body);
  return false;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/file") {
    GFile* file = g_file_new_for_path(file_path);
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &error);
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (!in || !info) {
      webkit_uri_scheme_request_finish_error(request, error);
    } else {
      // WebKit reads the file from this stream as it delivers the response, so the file is not
      // loaded into memory here. The size comes from a separate query because the stream alone
      // doesn't give it.
      webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), g_file_info_get_size(info),
                                       "application/octet-stream");
    }
    if (in) g_object_unref(in);
    if (info) g_object_unref(info);
    if (error) g_error_free(error);
    g_object_unref(file);
    return;
  }
  if (path == "/upload" || path == "/finish") {
    if (upload_fd < 0)
      upload_fd = open(upload_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // /finish carries no data, so the short circuit skips write_body, which would report a missing
    // body as a failure.
    bool written = upload_fd >= 0 && (path == "/finish" || write_body(request));
    // fsync comes before close because it needs the open descriptor. The page waits for this
    // answer, so its upload time includes the flush to disk.
    if (path == "/finish") written = written && fsync(upload_fd) == 0 && close(upload_fd) == 0;
    if (!written) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "upload failed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish_text(request, "ok", "text/plain");
    return;
  }
  finish_text(request, kPage, "text/html; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <file> <upload target>\n", argv[0]);
    return 2;
  }
  // Taken before gtk_init, which may remove arguments it recognises and shift the rest.
  file_path = argv[1];
  upload_path = argv[2];
  gtk_init(&argc, &argv);
  tavrin::bench::open_bare_view("bare", serve, {{"done", tavrin::bench::print_result_and_exit}},
                                "bare://localhost/page");
  gtk_main();
  return 0;
}
