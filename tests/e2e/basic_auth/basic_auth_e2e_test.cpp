// Basic Auth of the internal test host through the whole program, built as the internal channel.
// The host is an https fixture with a self-signed certificate that only the test's runs trust,
// reached under its real name through a CONNECT proxy of the test; the prompt is the real GTK
// dialog, answered by typing and clicking as a user would; credentials go to a real
// gnome-keyring-daemon on a session bus of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>

#include "e2e/harness/connect_proxy.hpp"
#include "e2e/harness/e2e_driver.hpp"
#include "e2e/harness/secret_service.hpp"
#include "support/base64.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::e2e::ProgramRun;
using tavrin::e2e::run_command;
using namespace std::chrono_literals;

// Drives the built program against a test server that demands Basic credentials, and checks what
// is prompted, sent and remembered. SetUp builds the chain in order: certificate, host, proxy to
// the host's port, session bus, then keyring. Each test starts a run in its own folder, waits for
// a numbered dialog report, answers it with synthetic input, and waits for the page's script to
// report its address. Results are then read from three places: the requests the host recorded, the
// keyring's contents and the program's reports. Host and keyring last for a whole test, so a
// second run meets what the first one left.
constexpr const char* kHost = "tavrin-qa.quenlo.test";
constexpr const char* kStart = "https://tavrin-qa.quenlo.test/papers";
constexpr const char* kSchema = "xdg:schema cn.tavrin.desktop.BasicAuth";

// The load handler is what makes a landing observable. The 401 body is plain text without this
// script, so a landing report means the host really served the page.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>internal</title><script>
addEventListener('load', () => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {landed: location.href}));
</script></head><body><h1>internal test host</h1></body></html>)HTML";

// The internal test host: "/notes" is open to all, every other page asks for one account.
class InternalHost {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
  };

  InternalHost(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    // One lock covers the whole handler, because requests run on the server's own threads while
    // the test calls accept() and seen(). The request is recorded before the decision, so refused
    // attempts are counted too.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.path, request.get_header_value("Authorization")});
      if (request.path == "/notes" ||
          request.get_header_value("Authorization") == "Basic " + accepted_) {
        response.set_content(kPage, "text/html; charset=utf-8");
        return;
      }
      response.status = 401;
      response.set_header("WWW-Authenticate", R"(Basic realm="Tavrin QA")");
      response.set_content("sign in first", "text/plain");
    });
    // Binding happens before the thread starts, so port() is valid as soon as the constructor
    // returns. If binding fails the port is not positive, no thread runs, and SetUp stops on its
    // port check.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread that is
  // still joinable would terminate the test process.
  ~InternalHost() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  // Replaces the one accepted account, and requests handled from then on are judged by it. Tests
  // use this to change the password between two runs.
  void accept(const std::string& user, const std::string& password) {
    std::lock_guard lock(mutex_);
    accepted_ = tavrin::support::base64_encode(user + ":" + password);
  }
  // Returns a copy, so callers can loop over it while the server keeps appending.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // How many requests came with these credentials.
  std::size_t signed_in_as(const std::string& user, const std::string& password) const {
    const std::string wanted = "Basic " + tavrin::support::base64_encode(user + ":" + password);
    std::size_t n = 0;
    // seen() takes the mutex itself; holding it here as well would deadlock, since std::mutex is
    // not recursive.
    for (const auto& s : seen()) n += s.authorization == wanted;
    return n;
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  // Guards accepted_ and seen_; mutable so that const readers can lock it.
  mutable std::mutex mutex_;
  std::string accepted_;
  std::vector<Seen> seen_;
};

class BasicAuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = root_.path() / "cert.pem";
    key_ = root_.path() / "key.pem";
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // subjectAltName entry is there because TLS clients match the host name against it rather than
    // the CN.
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                std::string(kHost) + " -addext subjectAltName=DNS:" + kHost + " -keyout " +
                key_.string() + " -out " + cert_.string() + " 2>/dev/null");
    ASSERT_TRUE(fs::exists(cert_)) << "openssl made no certificate";
    host_ = std::make_unique<InternalHost>(cert_, key_);
    ASSERT_GT(host_->port(), 0);
    host_->accept("alice", "s3cret");
    proxy_ = std::make_unique<tavrin::e2e::ConnectProxy>(kHost, host_->port());
    ASSERT_GT(proxy_->port(), 0);
    bus_ = std::make_unique<tavrin::e2e::PrivateSessionBus>(root_.path() / "bus");
    ASSERT_TRUE(bus_->ready()) << "no private session bus";
    // SetUp runs after construction is complete, so this virtual call reaches the derived
    // fixture's override.
    if (with_keyring()) {
      keyring_ = std::make_unique<tavrin::e2e::Keyring>(*bus_, root_.path() / "keyring");
      ASSERT_TRUE(keyring_->ready()) << "gnome-keyring-daemon never owned the Secret Service";
    }
  }
  virtual bool with_keyring() const { return true; }

  // The name becomes the run's folder under root_. Runs with different names share no folder, only
  // the fixture's host, proxy, bus and keyring.
  std::unique_ptr<ProgramRun> start(const std::string& name, bool capture_stderr = false) {
    return std::make_unique<ProgramRun>(root_.path() / name,
                                        std::vector<std::pair<std::string, std::string>>{
                                            {"TAVRIN_E2E_CHANNEL", "internal"},
                                            {"TAVRIN_E2E_PROXY", proxy_->url()},
                                            {"TAVRIN_E2E_TRUST_CERT", cert_.string()},
                                            {"TAVRIN_E2E_TRUST_HOST", kHost},
                                            {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                            {"NO_AT_BRIDGE", "1"},
                                        },
                                        TAVRIN_E2E_HARNESS, std::vector<std::string>{},
                                        capture_stderr);
  }

  // Matches the content view alone and compares the full address, query included.
  static std::optional<json> landed(const ProgramRun& program, const std::string& url) {
    return program.wait_report_if("ipc", [url](const json& r) {
      return r.value("webview", "") == "main-content" && r["payload"].value("landed", "") == url;
    });
  }

  // Prompts are numbered from 1 within a run: a second prompt in the same run is 2, and a new run
  // starts at 1 again.
  static std::optional<json> dialog(const ProgramRun& program, int id) {
    return program.wait_report_if("dialog", [id](const json& r) { return r["id"] == id; });
  }
  static bool dialog_gone(const ProgramRun& program, int id) {
    return program.wait_report_if("dialog-gone", [id](const json& r) { return r["id"] == id; })
        .has_value();
  }

  // The prompt as the user sees it: its texts, fields, box and buttons.
  static void expect_prompt(const json& d, const std::string& informative,
                            const std::string& account) {
    EXPECT_EQ(d["title"], "访问 Tavrin 内部版");
    EXPECT_EQ(d["modal"], true);
    EXPECT_EQ(d["texts"], (json{"访问 Tavrin 内部版", informative})) << d.dump();
    // The size is asserted before indexing. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(d["entries"].size(), 2u) << d.dump();
    EXPECT_EQ(d["entries"][0]["placeholder"], "账号");
    EXPECT_EQ(d["entries"][0]["text"], account);
    EXPECT_EQ(d["entries"][0]["visible"], true);
    EXPECT_EQ(d["entries"][1]["placeholder"], "密码");
    EXPECT_EQ(d["entries"][1]["text"], "");
    EXPECT_EQ(d["entries"][1]["visible"], false) << "the password is not shown";
    // Focus goes to the first field still to be filled: with no account that is entry 0, with
    // "alice" filled in it is entry 1. type_into_prompt() depends on this, as it starts typing
    // wherever the focus is.
    EXPECT_EQ(d["entries"][account.empty() ? 0 : 1]["focus"], true);
    ASSERT_EQ(d["checks"].size(), 1u);
    EXPECT_EQ(d["checks"][0]["label"], "记住密码");
    // The box starts ticked, so a test that leaves it alone expects the credential to be stored.
    EXPECT_EQ(d["checks"][0]["active"], true);
    ASSERT_EQ(d["buttons"].size(), 2u);
    EXPECT_EQ(d["buttons"][0]["label"], "取消");
    EXPECT_EQ(d["buttons"][1]["label"], "登录");
    EXPECT_EQ(d["buttons"][1]["default"], true);
  }

  // Polls until the window is on screen, since the dialog report alone does not give an X window
  // id. Returns an empty string if it never appears.
  static std::string dialog_window() {
    std::string id;
    tavrin::e2e::eventually([&] {
      id = run_command("xdotool search --onlyvisible --name '^访问 Tavrin 内部版$' 2>/dev/null");
      // xdotool prints one id per line; "111\n222" is cut to "111".
      if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
      return !id.empty();
    });
    return id;
  }
  // Types into the focused field of the prompt, then the next ones, as a user would.
  static void type_into_prompt(const std::vector<std::string>& fields) {
    const std::string window = dialog_window();
    ASSERT_FALSE(window.empty()) << "the prompt's window is not on screen";
    // --sync waits for the focus to arrive, otherwise the first keys could go to another window.
    run_command("xdotool windowfocus --sync " + window);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Tab goes between fields only: {"alice", "s3cret"} types alice, Tab, s3cret and leaves the
      // focus in the password field.
      if (i > 0) run_command("xdotool key --clearmodifiers Tab");
      // The text sits in single quotes for the shell, so a field must not contain one.
      run_command("xdotool type --delay 20 '" + fields[i] + "'");
    }
  }
  static void press_return() { run_command("xdotool key --clearmodifiers Return"); }
  // Takes the [x, y] pair from a dialog report. With no window given, xdotool reads it as screen
  // coordinates.
  static void click(const json& at) {
    run_command("xdotool mousemove --sync " + std::to_string(at[0].get<int>()) + " " +
                std::to_string(at[1].get<int>()) + " click 1");
  }

  // Needs the keyring, so fixtures that turn with_keyring() off must not call it. The tests read
  // an empty result as no stored item.
  std::string stored() const { return keyring_->search(kSchema); }

  // Nothing the program keeps on disk holds the password.
  void expect_no_file_holds(const std::string& secret, const std::string& run) const {
    // grep -l prints the names of matching files, so empty output means no match. Treating binary
    // files as text includes databases and caches in the search.
    EXPECT_EQ(run_command("grep -rl --binary-files=text '" + secret + "' " +
                          (root_.path() / run).string() + " 2>/dev/null"),
              "");
  }

  // Members are destroyed in reverse order: the keyring goes before the bus it was built on, and
  // the folder holding everyone's files goes last.
  tavrin::testing::TempFolder root_;
  fs::path cert_, key_;
  std::unique_ptr<InternalHost> host_;
  std::unique_ptr<tavrin::e2e::ConnectProxy> proxy_;
  std::unique_ptr<tavrin::e2e::PrivateSessionBus> bus_;
  std::unique_ptr<tavrin::e2e::Keyring> keyring_;
};

TEST_F(BasicAuthE2E, FirstVisitPromptsAndTheNextStartSignsInWithoutOne) {
  {
    auto program = start("first");
    auto d = dialog(*program, 1);
    ASSERT_TRUE(d) << "no prompt on the first visit";
    expect_prompt(*d, "请输入内部地址的访问账号和密码。", "");
    // Taken before anything is typed, so the sign-in counted further down can only come from the
    // prompt.
    EXPECT_EQ(host_->signed_in_as("alice", "s3cret"), 0u);
    type_into_prompt({"alice", "s3cret"});
    press_return();
    ASSERT_TRUE(landed(*program, kStart)) << "the page never loaded after signing in";
    EXPECT_TRUE(dialog_gone(*program, 1));
    EXPECT_GE(host_->signed_in_as("alice", "s3cret"), 1u);
    // Polled, because the page landing does not imply that the keyring write has finished.
    ASSERT_TRUE(tavrin::e2e::eventually([&] {
      return stored().find("secret = s3cret") != std::string::npos;
    })) << stored();
    const std::string item = stored();
    EXPECT_NE(item.find("attribute.user = alice"), std::string::npos) << item;
    EXPECT_NE(item.find("attribute.server = tavrin-qa.quenlo.test"), std::string::npos) << item;
    EXPECT_NE(item.find("attribute.protocol = https"), std::string::npos) << item;
    EXPECT_NE(item.find("attribute.realm = Tavrin QA"), std::string::npos) << item;
  }
  expect_no_file_holds("s3cret", "first");

  // The first run's sign-ins are already in the count, so the second run has to raise it above
  // this number.
  const std::size_t before = host_->signed_in_as("alice", "s3cret");
  auto again = start("again");
  ASSERT_TRUE(landed(*again, kStart)) << "the next start did not sign in by itself";
  EXPECT_GT(host_->signed_in_as("alice", "s3cret"), before);
  EXPECT_TRUE(again->reports("dialog").empty()) << "no prompt on the next start";
}

TEST_F(BasicAuthE2E, ARejectedStoredPasswordIsRemovedAndThePromptComesBackWithTheAccount) {
  host_->accept("alice", "old");
  {
    auto program = start("first");
    ASSERT_TRUE(dialog(*program, 1));
    type_into_prompt({"alice", "old"});
    press_return();
    ASSERT_TRUE(landed(*program, kStart));
    ASSERT_TRUE(tavrin::e2e::eventually(
        [&] { return stored().find("secret = old") != std::string::npos; }));
  }

  // The first run has ended with "old" in the keyring, so the next start holds a password the host
  // now refuses.
  host_->accept("alice", "new");
  auto program = start("changed");
  auto d = dialog(*program, 1);
  ASSERT_TRUE(d) << "no prompt after the stored password was rejected";
  // At least one request comes from the first run's sign-in and one from this run's attempt with
  // the stored password.
  EXPECT_GE(host_->signed_in_as("alice", "old"), 2u) << "the stored password was tried";
  expect_prompt(*d, "账号或密码错误，请重新输入。", "alice");
  // Not polled on purpose: the removal has to be complete by the time the dialog is reported.
  EXPECT_EQ(stored(), "") << "the rejected credential is gone before the prompt shows";
  // Only the password is typed, as the account is prefilled and the focus is already on the second
  // field.
  type_into_prompt({"new"});
  press_return();
  ASSERT_TRUE(landed(*program, kStart));
  EXPECT_TRUE(tavrin::e2e::eventually([&] {
    return stored().find("secret = new") != std::string::npos;
  })) << stored();
}

TEST_F(BasicAuthE2E, CancelSendsAndStoresNothingAndTheHostInCapitalsPromptsAlike) {
  auto program = start("cancel");
  auto d = dialog(*program, 1);
  ASSERT_TRUE(d);
  click((*d)["buttons"][0]["at"]);  // "取消"
  ASSERT_TRUE(dialog_gone(*program, 1));
  for (const auto& seen : host_->seen()) EXPECT_EQ(seen.authorization, "") << seen.path;
  EXPECT_EQ(stored(), "");

  // The same host typed in capitals, signed in with the box off: for this run only.
  program->navigate("main-content", "https://TAVRIN-QA.QUENLO.TEST/papers?again");
  // Same run, so this is prompt 2; cancelling the first one must not suppress it.
  auto caps = dialog(*program, 2);
  ASSERT_TRUE(caps) << "no prompt for the host in capitals";
  expect_prompt(*caps, "请输入内部地址的访问账号和密码。", "");
  type_into_prompt({"alice", "s3cret"});
  click((*caps)["checks"][0]["at"]);   // "记住密码" off
  click((*caps)["buttons"][1]["at"]);  // "登录"
  // The browser lowercases the host when it parses the address, so location.href differs from what
  // was navigated to.
  ASSERT_TRUE(landed(*program, "https://tavrin-qa.quenlo.test/papers?again"));
  EXPECT_TRUE(dialog_gone(*program, 2));
  EXPECT_EQ(stored(), "") << "with the box off nothing is remembered";
}

TEST_F(BasicAuthE2E, ALoadTornDownWhileThePromptIsOpenLeavesNoDialogBehind) {
  auto program = start("torn");
  ASSERT_TRUE(dialog(*program, 1));
  // "/notes" needs no account, so this load can finish without a prompt of its own, and the dialog
  // count below stays at one.
  program->navigate("main-content", "https://tavrin-qa.quenlo.test/notes");
  EXPECT_TRUE(dialog_gone(*program, 1)) << "the prompt outlived its load";
  ASSERT_TRUE(landed(*program, "https://tavrin-qa.quenlo.test/notes"));
  EXPECT_EQ(program->reports("dialog").size(), 1u);
  for (const auto& seen : host_->seen()) EXPECT_EQ(seen.authorization, "") << seen.path;
  EXPECT_EQ(stored(), "");
}

// The settings window's own web view signs in from its hidden start on about:blank: the window
// shows only once its page has loaded behind the prompt.
TEST_F(BasicAuthE2E, TheSettingsWindowSignsInWhileHiddenAndShowsOnItsPage) {
  auto program = start("settings");
  auto content = dialog(*program, 1);
  ASSERT_TRUE(content);
  click((*content)["buttons"][0]["at"]);  // "取消": the content view stays signed out
  ASSERT_TRUE(dialog_gone(*program, 1));

  // Gives no value when the program does not answer or the window is not listed. An empty optional
  // equals neither true nor false, so both checks below fail in that case instead of passing by
  // accident.
  auto settings_visible = [&]() -> std::optional<bool> {
    auto r = program->ask({{"windows", true}}, "windows");
    if (!r) return std::nullopt;
    for (const auto& w : (*r)["windows"])
      if (w["label"] == "desktop-settings") return w.value("visible", false);
    return std::nullopt;
  };
  program->control({{"menu", "about"}});
  auto d = dialog(*program, 2);
  ASSERT_TRUE(d) << "the settings window's web view raised no prompt";
  expect_prompt(*d, "请输入内部地址的访问账号和密码。", "");
  EXPECT_EQ(settings_visible(), false) << "hidden while the prompt is open";
  type_into_prompt({"alice", "s3cret"});
  press_return();
  const std::string page = "https://tavrin-qa.quenlo.test/desktop?action=about&presentation=window";
  // Same check as landed(), but for the settings window's view, which that helper does not match.
  ASSERT_TRUE(program->wait_report_if("ipc", [&](const json& r) {
    return r.value("webview", "") == "desktop-settings" && r["payload"].value("landed", "") == page;
  })) << "the settings page never loaded after signing in";
  EXPECT_TRUE(dialog_gone(*program, 2));
  // Polled, since the window is shown in response to the load and may lag behind the page's
  // report.
  EXPECT_TRUE(tavrin::e2e::eventually([&] { return settings_visible() == true; }))
      << "the window did not show on its page";
}

// Keeps the private bus but starts no keyring on it, so saving the credential has nowhere to go.
class WithoutSecretService : public BasicAuthE2E {
  bool with_keyring() const override { return false; }
};

TEST_F(WithoutSecretService, SigningInStillWorksForTheRun) {
  auto program = start("bare", /*capture_stderr=*/true);
  ASSERT_TRUE(dialog(*program, 1));
  type_into_prompt({"alice", "s3cret"});
  press_return();
  ASSERT_TRUE(landed(*program, kStart));
  EXPECT_TRUE(tavrin::e2e::eventually([&] {
    // Reopened on every attempt, because the program is still writing to the file.
    std::ifstream in(program->stderr_file());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("[Tavrin Desktop] failed to remember the internal Basic Auth credential: ") !=
           std::string::npos;
  })) << "no line says the credential could not be remembered";
  // Ends the program before the search, so files written during shutdown are covered too.
  program.reset();
  expect_no_file_holds("s3cret", "bare");
}

}  // namespace
