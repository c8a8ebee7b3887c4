/*
 * Checks calls between a page and native code from both ends, over the local scheme and over HTTP.
 * A page script makes its calls one after another, gathers the results in one object and sends it
 * as a report, which the test compares with the answers of the shared handlers and the bodies they
 * recorded. Standard error is diverted meanwhile to look for the backend's own lines. A second
 * case answers a call only after its view has been closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::e2e {
namespace {

// This is 6,291,456 bytes; the number is pasted into the page, which asks for that many and
// compares them with the expected pattern.
constexpr std::size_t kBigReply = 6 * 1024 * 1024;

// Every IPC behaviour a page sees, reported back through the IPC itself.
const char* kIpcSuite = R"(<!doctype html><html><body><script>
const ipc = window.__TAVRIN_SHELL_IPC__;
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: e, type: typeof e }));
(async () => {
  const out = {};
  out.echo = await settle(ipc.invoke('test:echo', { x: 1, text: 'ü' }));
  out.fail = await settle(ipc.invoke('test:fail', {}));
  out.forbidden = await settle(ipc.invoke('test:forbidden'));
  const big = await ipc.invoke('test:bytes', { size: %SIZE% });
  const view = new Uint8Array(big);
  let same = view.length === %SIZE%;
  for (let i = 0; same && i < view.length; ++i) same = view[i] === ((i * 31 + 7) & 255);
  out.bytes = { arrayBuffer: big instanceof ArrayBuffer, length: big.byteLength, same };
  out.echoBytes = Array.from(new Uint8Array(await ipc.invoke('test:echo-bytes', new Uint8Array([0, 1, 2, 250, 255]))));
  const upload = new Uint8Array(3 * 1024 * 1024 + 17);
  for (let i = 0; i < upload.length; ++i) upload[i] = (i * 13 + 5) & 255;
  const uploaded = new Uint8Array(await ipc.invoke('test:echo-bytes', upload.buffer));
  let uploadSame = uploaded.length === upload.length;
  for (let i = 0; uploadSame && i < upload.length; ++i) uploadSame = uploaded[i] === upload[i];
  out.upload = uploadSame;
  out.fromTask = await settle(ipc.invoke('test:from-task'));
  const forged = await fetch('tavrin-ipc://localhost/test%3Aecho', { method: 'POST',
      headers: { 'X-Tavrin-Invoke-Key': '0'.repeat(64), 'X-Tavrin-Payload': 'json' }, body: '{"forged":true}' });
  out.wrongKey = { ok: forged.ok, status: forged.status };
  const d = Object.getOwnPropertyDescriptor(window, '__TAVRIN_SHELL_IPC__');
  window.__TAVRIN_SHELL_IPC__ = null;
  out.entry = { frozen: Object.isFrozen(ipc), writable: d.writable, configurable: d.configurable,
                stillThere: window.__TAVRIN_SHELL_IPC__ === ipc };
  await ipc.invoke('test:report', { name: 'ipc-suite', value: out });
})().catch((e) => ipc.invoke('test:report', { name: 'ipc-suite', value: { crashed: String(e) } }));
</script></body></html>)";

// Writes the process's standard error to a file while alive, to see the backend's own lines.
class StderrCapture {
 public:
  StderrCapture() : path_(std::string(std::getenv("XDG_STATE_HOME")) + "/stderr.txt") {
    // Text buffered so far belongs to the old target, so it goes out before descriptor 2 is
    // redirected.
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    // Descriptor 2 now refers to the file by itself, so closing the stream below doesn't end the
    // capture.
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture before reading, so buffered output is in the file; nothing written later is
  // included.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    // A negative value means already restored, so the destructor does nothing after text().
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// The address is kept as a function because the parameters are set up before main() starts the
// HTTP server and its port is known.
struct Origin {
  const char* name;
  std::string (*url)(const std::string&);
};

class Ipc : public testing::TestWithParam<Origin> {};

TEST_P(Ipc, RoundTripsFromThePageWithNativeCallerIdentity) {
  std::string page = kIpcSuite;
  // Each pass replaces the first marker left; 6 is the marker's length, and the digits put in
  // can't form a new one, so the loop ends.
  for (auto at = page.find("%SIZE%"); at != std::string::npos; at = page.find("%SIZE%"))
    page.replace(at, 6, std::to_string(kBigReply));
  serve("/ipc.html", page);
  std::string label = std::string("ipc-") + GetParam().name;
  std::string url = GetParam().url("/ipc.html");
  // Both origins report under the same name, so a leftover report would end the wait at once with
  // the wrong result.
  harness().reports.clear();
  harness().bodies.clear();

  StderrCapture capture;
  auto window = make_window(label, 800, 600);
  ASSERT_TRUE(window);
  platform::WebViewSettings settings;
  settings.label = label + "-view";
  settings.url = url;
  settings.bounds = {{0, 0}, {800, 600}};
  ASSERT_TRUE(add_view(*window, settings));
  const Report* report = wait_report("ipc-suite");
  std::string stderr_text = capture.text();
  ASSERT_NE(report, nullptr);
  const auto& out = report->value;
  // A script error is reported under the same name, so it fails here with its text instead of
  // running into the time-out.
  ASSERT_FALSE(out.contains("crashed")) << out.dump();

  // The shell names the caller itself.
  EXPECT_EQ(report->caller.window_label, label);
  EXPECT_EQ(report->caller.webview_label, label + "-view");
  EXPECT_EQ(report->caller.url, url);
  EXPECT_EQ(out["echo"]["value"], (nlohmann::json{{"window", label},
                                                  {"webview", label + "-view"},
                                                  {"url", url},
                                                  {"payload", {{"x", 1}, {"text", "ü"}}}}));
  // Errors reject with the text itself.
  EXPECT_EQ(out["fail"], (nlohmann::json{{"error", "boom: it failed"}, {"type", "string"}}));
  EXPECT_EQ(out["forbidden"], (nlohmann::json{{"error", "not allowed here"}, {"type", "string"}}));
  EXPECT_EQ(out["bytes"],
            (nlohmann::json{{"arrayBuffer", true}, {"length", kBigReply}, {"same", true}}));
  EXPECT_EQ(out["echoBytes"], (nlohmann::json{0, 1, 2, 250, 255}));
  EXPECT_EQ(out["upload"], true);
  EXPECT_EQ(out["fromTask"], (nlohmann::json{{"value", "from a task"}}));
  EXPECT_EQ(out["wrongKey"]["ok"], false);
  EXPECT_EQ(
      out["entry"],
      (nlohmann::json{
          {"frozen", true}, {"writable", false}, {"configurable", false}, {"stillThere", true}}));

  // What reached native code: the forged and the refused calls never did.
  std::vector<std::string> commands;
  for (auto& [command, body] : harness().bodies) commands.push_back(command);
  // The page awaits each call before the next, so the order is fixed.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"test:echo", "test:fail", "test:bytes", "test:echo-bytes",
                                      "test:echo-bytes", "test:from-task", "test:report"}));
  ASSERT_EQ(harness().bodies.size(), 7u);
  // Index 4 is the large upload of 3,145,745 bytes; index 3 is the five-byte array.
  EXPECT_EQ(harness().bodies[4].second.data.size(), 3u * 1024 * 1024 + 17);
  EXPECT_EQ(harness().bodies[3].second.kind, platform::InvokeBody::Kind::Bytes);
  // The length is given because the first byte is zero and would otherwise end the string.
  EXPECT_EQ(harness().bodies[3].second.data, std::string("\x00\x01\x02\xfa\xff", 5));
  EXPECT_EQ(harness().bodies[0].second.kind, platform::InvokeBody::Kind::Json);
  EXPECT_NE(stderr_text.find("[Tavrin Desktop] "), std::string::npos) << stderr_text;

  ASSERT_TRUE(window->close());
}

INSTANTIATE_TEST_SUITE_P(Origins, Ipc,
                         testing::Values(Origin{"local", local_url}, Origin{"http", http_url}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpcLifetime, ReplyAfterTheViewIsGoneIsHarmless) {
  serve("/late.html", R"(<script>window.__TAVRIN_SHELL_IPC__.invoke('test:late', {});</script>)");
  harness().held.clear();
  auto window = make_window("late", 300, 200);
  ASSERT_TRUE(window);
  platform::WebViewSettings settings;
  settings.label = "late-view";
  settings.url = "late.html";
  settings.bounds = {{0, 0}, {300, 200}};
  ASSERT_TRUE(add_view(*window, settings));
  // The call must have reached native code before the window closes, or there would be nothing to
  // answer late.
  ASSERT_TRUE(pump_until([] { return !harness().held.empty(); }));
  ASSERT_TRUE(window->close());
  ASSERT_FALSE(window->alive());
  auto held = std::move(harness().held);
  harness().held.clear();
  // The first answer is accepted although the view is gone; the second is refused because a call
  // takes one answer.
  EXPECT_TRUE(held[0].responder->resolve_json("\"too late\""));
  EXPECT_FALSE(held[0].responder->resolve_json("\"twice\""));
  // Gives work queued by the late answer a chance to run after the view has closed.
  pump_for(300ms);
}

}  // namespace
}  // namespace tavrin::e2e
