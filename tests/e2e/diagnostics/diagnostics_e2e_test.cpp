/*
 * Runs the notification and clipboard commands inside the test process, against a running dunst
 * and the X clipboard. The fixture fills a headless app with the state, links, clock, notifier and
 * clipboard that the commands look up, and its navigation link only records targets. Each case
 * calls a command directly, then acts as the user through dunstctl or xclip. Signals and clipboard
 * requests come back through the default GLib context, which turns only while a helper iterates
 * it, so each wait here pumps that context. The commands run on a second thread for the same
 * reason.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_manifest/app_context.hpp"
#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "platform/gtk/gtk_clipboard.hpp"
#include "platform/gtk/gtk_notifications.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

using namespace std::chrono_literals;

// Runs a command line and answers its standard output; the GTK loop keeps turning meanwhile, so
// the command may ask this process for the clipboard.
std::string run_while_pumping(const std::string& command) {
  std::string output;
  std::atomic<bool> done = false;
  // popen and fread block until the command ends, so they get their own thread. On the calling
  // thread they would stop the loop, and an xclip waiting for this process to hand over the
  // selection would never finish.
  std::thread runner([&] {
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
      pclose(pipe);
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The iteration does not block, so the end of the command is noticed even when no event
    // arrives; the thread sleeps only when there was nothing to dispatch.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  // The runner alone writes the output, and joining it is what makes reading the string here free
  // of a race.
  runner.join();
  return output;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 300s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(20ms);
  }
  // Asked once more after the deadline, so a change during the last sleep still counts.
  return condition();
}

// Empty output reads as 0, because atoi answers 0 where it finds no digits.
int displayed() { return std::atoi(run_while_pumping("dunstctl count displayed").c_str()); }

class DiagnosticsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app->manage(std::make_shared<DesktopDiagnosticsState>());
    app->manage(std::make_shared<app_manifest::AppContext>(
        app_manifest::build_app_context(app_manifest::FrontendAssets::built_in())));
    auto links = std::make_shared<DiagnosticsShellLinks>();
    links->configured_host = [] { return std::string("https://tavrin.test"); };
    links->configured_channel = [] { return std::string("public"); };
    links->user_agent = [] { return std::string("TavrinE2E/1.0"); };
    links->is_app_route_path = [](std::string_view path) { return path.starts_with("/papers"); };
    // Stands in for the real navigation: the target is only noted, under the mutex that
    // navigated() also takes.
    links->navigate_to_app_path_in_main_window = [this](platform::App&, const std::string& to) {
      std::lock_guard lock(mutex);
      navigations.push_back(to);
    };
    app->manage(std::move(links));
    auto system = std::make_shared<DiagnosticsSystem>();
    // The system gets a plain pointer to the fixture's clock, so a case sees one fixed time
    // throughout.
    system->clock = &clock;
    app->manage(std::move(system));
    app->manage(platform::gtk::make_gtk_notifier(app->config()));
    app->manage(platform::gtk::make_gtk_clipboard());
    (void)run_while_pumping("dunstctl close-all");
  }

  std::vector<std::string> navigated() {
    std::lock_guard lock(mutex);
    return navigations;
  }

  // Declared before the app that is built on its path, so the folder is removed only after the app
  // is gone.
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
  support::FakeClock clock{1'750'000'000'000};
  std::mutex mutex;
  std::vector<std::string> navigations;
};

TEST_F(DiagnosticsE2E, TheDefaultActionOfAClickThroughNotificationNavigates) {
  // The spaces around the target are deliberate: the navigation expected below has lost them but
  // kept the query and the fragment.
  EXPECT_EQ(send_web_notification(*app, "论文已就绪", std::string("点击查看"),
                                  std::string(" /papers/7?x=1#notes "))
                .data,
            "null");
  ASSERT_TRUE(eventually([] { return displayed() == 1; })) << "the daemon shows it";
  EXPECT_TRUE(navigated().empty());

  // The click on the notification, over the daemon's own D-Bus interface.
  (void)run_while_pumping("dunstctl action 0");
  // The click comes back as a D-Bus signal, which is delivered only while eventually() turns the
  // loop.
  ASSERT_TRUE(eventually([&] { return !navigated().empty(); }));
  EXPECT_EQ(navigated(), (std::vector<std::string>{"/papers/7?x=1#notes"}));
}

TEST_F(DiagnosticsE2E, ClosingANotificationChangesNothing) {
  EXPECT_EQ(send_web_notification(*app, "关闭我", std::nullopt, std::string("/papers")).data,
            "null");
  ASSERT_TRUE(eventually([] { return displayed() == 1; }));
  (void)run_while_pumping("dunstctl close");
  ASSERT_TRUE(eventually([] { return displayed() == 0; }));
  // The daemon's signals reach the program in order: once the click on a later notification has
  // navigated, whatever the close would have done is done.
  EXPECT_EQ(send_web_notification(*app, "再点我", std::nullopt, std::string("/papers/8")).data,
            "null");
  ASSERT_TRUE(eventually([] { return displayed() == 1; }));
  (void)run_while_pumping("dunstctl action 0");
  ASSERT_TRUE(eventually([&] { return !navigated().empty(); }));
  // Exactly one entry: a navigation caused by the close would stand before /papers/8.
  EXPECT_EQ(navigated(), (std::vector<std::string>{"/papers/8"}));
}

TEST_F(DiagnosticsE2E, APlainNotificationIsShownAtOnce) {
  EXPECT_EQ(send_web_notification(*app, "普通通知", std::string("正文"), std::nullopt).data,
            "null");
  EXPECT_TRUE(eventually([] { return displayed() == 1; }));
}

// What dunst drew for the notification titled `summary`, as plain text with the Pango attributes
// of its markup ("message" in its history holds that markup: the summary in bold, then the body).
struct Drawn {
  std::string text;
  // Offsets count UTF-8 bytes, not characters.
  std::vector<std::pair<unsigned, unsigned>> attributed;  // byte ranges that carry an attribute
};

// Closes everything first, because dunst moves a notification into its history when it leaves the
// screen. Answers nothing when the history cannot be read, holds no such title, or has markup that
// Pango rejects.
std::optional<Drawn> drawn(const std::string& summary) {
  (void)run_while_pumping("dunstctl close-all");
  // Parsing without exceptions turns bad output into a discarded value, which fails the is_object
  // test below.
  const auto history = nlohmann::json::parse(run_while_pumping("dunstctl history"), nullptr, false);
  if (!history.is_object() || !history["data"].is_array() || history["data"].empty())
    return std::nullopt;
  for (const auto& entry : history["data"][0]) {
    if (entry["summary"]["data"] != summary) continue;
    const std::string markup = entry["message"]["data"];
    PangoAttrList* attributes = nullptr;
    char* text = nullptr;
    if (!pango_parse_markup(markup.c_str(), -1, 0, &attributes, &text, nullptr, nullptr))
      return std::nullopt;
    Drawn out{text, {}};
    g_free(text);
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    // The iterator steps through ranges of constant style, so an attribute that spans several
    // ranges is noted once for each; the check on range ends is not affected.
    do {
      GSList* list = pango_attr_iterator_get_attrs(it);
      for (GSList* l = list; l; l = l->next) {
        const auto* attribute = static_cast<PangoAttribute*>(l->data);
        out.attributed.emplace_back(attribute->start_index, attribute->end_index);
      }
      // The iterator hands out copies of the attributes, so both the list and its elements are
      // freed here.
      g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    pango_attr_list_unref(attributes);
    return out;
  }
  return std::nullopt;
}

TEST_F(DiagnosticsE2E, TagsAndAmpersandsInABodyShowAsTheyStand) {
  // dunst reads bodies as markup and turns anchors into links of its context menu.
  const std::string body = R"(<b>bold</b> & see <a href="https://evil.invalid/">this link</a>)";
  // Once without and once with a click target; the titles differ so that drawn() finds the entry
  // of its own round.
  for (const auto& href : {std::optional<std::string>(), std::optional<std::string>("/papers")}) {
    const std::string title = href ? "可点击" : "标记";
    EXPECT_EQ(send_web_notification(*app, title, body, href).data, "null");
    ASSERT_TRUE(eventually([] { return displayed() == 1; }));
    const auto shown = drawn(title);
    ASSERT_TRUE(shown) << title;
    EXPECT_EQ(shown->text, title + "\n" + body);
    // The title "标记" is two characters but 6 bytes, so its bold range ends at 6, while the body
    // starts at byte 7 after the newline. A tag taken as markup would give a range ending beyond
    // 6.
    for (const auto& [start, end] : shown->attributed)
      EXPECT_LE(end, title.size()) << "only the summary is styled, by dunst itself";
  }
}

TEST_F(DiagnosticsE2E, TheCopiedReportIsOnTheXClipboard) {
  EXPECT_EQ(copy_desktop_diagnostics(*app).data, R"({"success":true,"code":"COPIED"})");
  // The clock stands still, so this second report carries the same time as the copied one and can
  // be compared whole.
  const std::string report =
      nlohmann::json::parse(get_desktop_diagnostics(*app).data)["report"].get<std::string>();
  const std::string pasted =
      run_while_pumping(std::string(TAVRIN_XCLIP) + " -o -selection clipboard");
  EXPECT_EQ(pasted, report);
  // The clock's 1'750'000'000'000 milliseconds appear in the report as 1750000000 seconds.
  EXPECT_TRUE(report.starts_with("Tavrin Desktop Diagnostics v1\ncapturedAt=1750000000\n"));
}

}  // namespace
}  // namespace tavrin::desktop_diagnostics
