// The program's side: the real start-up and dispatcher with a loopback page on the pinned test
// host. Panels are scripted (the benchmark measures the transfer, not a user). The page picks the
// file and reads it through its token three times, then streams it back out through a save in
// 512 KiB chunks. Each chunk command runs on the main thread, so its time there is measured here.
// Beside the read, the page fetches the same bytes over loopback HTTP from its own server.
// Run through bench_local_files, which passes: <picked file> <save target>
#include <gtk/gtk.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>
#include <vector>

#include "bench_run.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/headless/headless_dialogs.hpp"

namespace {

namespace shell = tavrin::desktop_shell;
using tavrin::platform::headless::HeadlessDialogs;

// Must match the number of rounds in the script that call select_local_pdfs_v2, since main scripts
// one file choice for each.
constexpr int kReadRounds = 3;

// Evaluated again and again by a timer, so the first test lets it run only once per page, and only
// after the document and the IPC object are there. Picking happens before the clock starts and is
// not part of a read. The base64 helper works in slices of 0x8000 because apply() passes each byte
// as an argument, and engines limit how many there can be: 70,000 bytes go as 32,768, 32,768 and
// 4,464. A failure is also sent through bench_done, as an "error" that result_of turns down.
constexpr const char* kScript = R"JS(
if (!window.__benchStarted && document.readyState === 'complete' && window.__TAVRIN_SHELL_IPC__) {
  window.__benchStarted = true;
  const ipc = window.__TAVRIN_SHELL_IPC__;
  const base64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  (async () => {
    const result = {reads: []};
    let bytes;
    for (let round = 0; round < 3; round++) {
      const picked = await ipc.invoke('select_local_pdfs_v2',
                                      {selectionKind: 'files', maxFiles: 1, maxFileBytes: 1 << 30});
      const t0 = performance.now();
      const buffer = await ipc.invoke('read_selected_local_file', {token: picked.files[0].token});
      result.reads.push(performance.now() - t0);
      result.length = buffer.byteLength;
      bytes = new Uint8Array(buffer);
    }
    // The same bytes fetched over loopback HTTP from the page's own server, beside the read.
    result.httpReads = [];
    for (let round = 0; round < 3; round++) {
      const t0 = performance.now();
      const fetched = await fetch('/picked', {cache: 'no-store'}).then((r) => r.arrayBuffer());
      result.httpReads.push(performance.now() - t0);
      if (fetched.byteLength !== result.length) throw new Error('short HTTP fetch');
    }
    // Encoded beforehand: the save is timed from the panel's answer to the completed file.
    const chunks = [];
    for (let at = 0; at < bytes.length; at += 512 * 1024)
      chunks.push(base64(bytes.subarray(at, at + 512 * 1024)));
    const t0 = performance.now();
    const token = await ipc.invoke('begin_native_save', {suggestedName: 'bench.pdf'});
    for (const chunkBase64 of chunks) await ipc.invoke('append_native_save_chunk', {token, chunkBase64});
    await ipc.invoke('complete_native_save', {token});
    result.saveMs = performance.now() - t0;
    result.chunks = chunks.length;
    await ipc.invoke('bench_done', result);
  })().catch((error) => ipc.invoke('bench_done', {error: String(error)}));
}
)JS";

// Shared by pointer, so that copies of the invoke wrapper add to and read the same list.
struct ChunkTimes {
  std::vector<double> ms;  // each chunk command's time on the main thread
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <picked file> <save target>\n", argv[0]);
    return 2;
  }
  // The host and port must agree with the server bound below, which serves the page and its
  // /picked file from one origin.
  shell::pin_configured_host_for_tests("http://localhost:3001");
  httplib::Server server;
  const std::string picked = argv[1];
  // The path is captured by value because the handler runs on the server's threads. The content
  // provider in turn holds the stream by shared_ptr, since it is still called after this handler
  // has returned.
  server.Get("/picked", [picked](const httplib::Request&, httplib::Response& response) {
    // Streamed from the file, as a web server would.
    auto in = std::make_shared<std::ifstream>(picked, std::ios::binary);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(picked));
    response.set_content_provider(
        size, "application/octet-stream",
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The provider is called repeatedly with the offset reached so far. Each call sends at
          // most 1 MiB, so a remaining length of 3 MiB takes at least three calls.
          std::vector<char> chunk(std::min<std::size_t>(length, 1u << 20));
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          const auto got = static_cast<std::size_t>(in->gcount());
          // Returning false cancels the response, so a file that became shorter than its announced
          // size doesn't loop forever.
          return got > 0 && sink.write(chunk.data(), got);
        });
  });
  // Routes are tried in the order they were added, so this catch-all has to come after /picked.
  server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><html><body>bench</body></html>", "text/html");
  });
  // Binding on this thread lets a taken port end the run before any window or server thread
  // exists.
  if (!server.bind_to_port("127.0.0.1", 3001)) {
    std::fprintf(stderr, "port 3001 is taken\n");
    return 1;
  }
  std::thread serving([&server] { server.listen_after_bind(); });
  // Destroying a std::thread that is neither joined nor detached terminates the program.
  serving.detach();

  auto dialogs = std::make_shared<HeadlessDialogs>();
  for (int i = 0; i < kReadRounds; ++i) dialogs->choose_files({argv[1]});
  dialogs->choose_save_target(argv[2]);

  auto context =
      shell::build_context_on_startup_thread(tavrin::app_manifest::FrontendAssets::built_in());
  auto program = shell::make_program(std::move(context));
  // The explicit template argument hands the scripted object over as the Dialogs interface and not
  // as its concrete type.
  program.handlers.prepare = [dialogs](tavrin::platform::App& app) {
    app.manage<tavrin::platform::Dialogs>(dialogs);
  };

  auto times = std::make_shared<ChunkTimes>();
  // Copied out before the member is replaced, because the wrapper forwards to it. The access and
  // setup handlers below are wrapped in the same way.
  auto product_invoke = program.handlers.invoke;
  // Ends the run on bench_done, which the product's handler never sees; other commands are passed
  // on, and the chunk commands are timed as well.
  program.handlers.invoke = [product_invoke, times](tavrin::platform::Invoke call) {
    if (call.command == "bench_done") {
      auto result = nlohmann::json::parse(call.body.data, nullptr, false);
      const auto& ms = times->ms;
      // max_element on an empty list returns the end, which must not be dereferenced, so a run
      // without chunks reports 0.
      result["chunkLongestMs"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
      result["chunkMeanMs"] =
          ms.empty() ? 0.0 : std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
      // With 200 chunks this is the 198th smallest time, so the two slowest don't count.
      result["chunkP99Ms"] = tavrin::bench::percentile(ms, 0.99);
      std::printf("result %s\n", result.dump().c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
    // Read before the call is moved into the product's handler, after which its command can no
    // longer be relied on.
    const bool chunk = call.command == "append_native_save_chunk";
    const auto start = std::chrono::steady_clock::now();
    product_invoke(std::move(call));
    if (chunk) {  // a main-thread command: it answered before returning
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      times->ms.push_back(ms);
    }
  };
  auto product_access = program.handlers.access;
  program.handlers.access = [product_access](
                                const tavrin::platform::InvokeCaller& caller,
                                const std::string& command) -> std::optional<std::string> {
    // The benchmark's own command is answered here without asking the product's check, which still
    // decides on every other command.
    if (command == "bench_done") return std::nullopt;
    return product_access(caller, command);
  };
  auto product_setup = program.handlers.setup;
  program.handlers.setup = [product_setup](tavrin::platform::App& app) {
    // Static, so that the timer's lambda can reach it without a capture; only a lambda without
    // captures converts to the plain function pointer that GLib takes.
    static tavrin::platform::App* running = &app;
    g_timeout_add(
        50,
        +[](gpointer) -> gboolean {
          // The timer can fire before the main view exists, in which case this turn does nothing
          // and the next one, 50 ms later, tries again.
          if (auto view = running->webview(shell::kMainContentLabel)) (void)view->eval(kScript);
          // The timer is kept for the whole run, because an early evaluation may find the page
          // still loading. Once the benchmark has started, the script's own flag makes further
          // turns do nothing.
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    return product_setup(app);
  };
  tavrin::platform::gtk::GtkBackend backend;
  // The handlers are moved into the backend here, so every wrapper has to be installed before this
  // call.
  return backend.run(std::move(program.config), std::move(program.handlers),
                     tavrin::platform::ProcessInfo::current(argc, argv));
}
