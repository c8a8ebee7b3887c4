/*
 * Connects a web view's process and page events to a RecoveryPolicy and carries out the step it
 * answers. The callbacks placed on the view's settings share one Recovery: a process end can start
 * a reload, a document opening its bridge ends the recovery, and a finished load can ask for
 * another. Giving up shows a message, and closing it feeds the same policy again. The callbacks
 * hold the application by reference, so it must outlive them.
 */
#include "desktop_shell/page_recovery.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "desktop_shell/recovery_policy.hpp"
#include "platform/dialogs.hpp"

namespace tavrin::desktop_shell {
namespace {

constexpr const char* kGivenUpText =
    "显示此页面的进程接连意外退出，或页面重新加载后仍未能运行，已停止自动重新加载。"
    "关闭此消息后将再次加载页面。";

// Owned jointly by the callbacks and any pending message task, so the label and the policy's state
// stay valid after the view is gone. The view itself is not kept here; the message task looks it
// up by label.
struct Recovery {
  std::string label;
  RecoveryPolicy policy;
  std::function<void(platform::WebView&)> load_again;
};

const char* ended(platform::WebProcessEnd why) {
  switch (why) {
    case platform::WebProcessEnd::ExceededMemoryLimit:
      return "exceeded its memory limit";
    case platform::WebProcessEnd::TerminatedByApi:
      return "was terminated";
    case platform::WebProcessEnd::Crashed:
      break;
  }
  return "crashed";
}

// Declared ahead because the two functions lead to each other: giving up shows the message, and
// closing the message acts on a new step.
void act(platform::App& app, platform::WebView& view, const std::shared_ptr<Recovery>& recovery,
         RecoveryPolicy::Step step);

// The message runs a loop of its own, so it waits for the main loop rather than run inside an
// engine's signal; closing it is the user's try again.
void tell_given_up(platform::App& app, std::shared_ptr<Recovery> recovery,
                   std::string window_label) {
  app.runtime().spawn(
      [&app, recovery = std::move(recovery), window_label = std::move(window_label)] {
        // The spawned task is what defers the message: a post made on the main thread itself would
        // run before returning, still inside the engine's signal.
        app.post_to_main([&app, recovery, window_label] {
          auto dialogs = app.state<platform::Dialogs>();
          if (!dialogs) return;
          auto shown = dialogs->show_message({
              .headline = "页面无法恢复",
              .text = kGivenUpText,
              .close_label = "重新加载",
              .window_label = window_label,
          });
          // Closed by the program's quit, or the view went meanwhile.
          auto view = app.webview(recovery->label);
          if (!shown || !view) return;
          // The page may have opened its bridge while the message was up. The policy has then left
          // its given-up state and answers None, and nothing is reloaded.
          const auto step = recovery->policy.try_again();
          if (step == RecoveryPolicy::Step::Load)
            std::fprintf(stderr, "[Tavrin Desktop] loading the page of \"%s\" again, as asked\n",
                         recovery->label.c_str());
          act(app, *view, recovery, step);
        });
      });
}

void act(platform::App& app, platform::WebView& view, const std::shared_ptr<Recovery>& recovery,
         RecoveryPolicy::Step step) {
  switch (step) {
    case RecoveryPolicy::Step::Load:
      recovery->load_again(view);
      return;
    case RecoveryPolicy::Step::GiveUp:
      tell_given_up(app, recovery, view.window_label());
      return;
    case RecoveryPolicy::Step::None:
      return;
  }
}

}  // namespace

// Replaces the process-end and document handlers in the settings but wraps the page-load handler,
// so a caller must set its own page-load handler before this call.
void recover_after_process_end(platform::App& app, platform::WebViewSettings& settings,
                               std::function<void(platform::WebView&)> load_again) {
  auto recovery = std::make_shared<Recovery>(Recovery{settings.label, {}, std::move(load_again)});
  settings.on_web_process_end = [&app, recovery](platform::WebView& view,
                                                 platform::WebProcessEnd why) {
    // With ends at 0 s and 8 s the second gives up even if the page ran in between, since 8 is
    // under the ten-second limit. At 0 s and 12 s, with the page running in between, it is loaded
    // again. An end after giving up answers None, so no second message appears.
    const auto step = recovery->policy.process_ended(RecoveryPolicy::Clock::now());
    const char* next = step == RecoveryPolicy::Step::Load ? "loading its page again"
                       : step == RecoveryPolicy::Step::GiveUp
                           ? "it ended again at once, so its page waits for the user to try again"
                           : "its page waits for the user";
    std::fprintf(stderr, "[Tavrin Desktop] the web process of \"%s\" %s: %s\n",
                 recovery->label.c_str(), ended(why), next);
    act(app, view, recovery, step);
  };
  settings.on_document = [recovery](platform::WebView&, platform::DocumentEvent event) {
    // A commit is just noted for load_finished; any other document event is taken as the page's
    // bridge opening.
    if (event == platform::DocumentEvent::Committed) return recovery->policy.document_committed();
    if (recovery->policy.document_opened())
      std::fprintf(stderr, "[Tavrin Desktop] the page of \"%s\" runs again\n",
                   recovery->label.c_str());
  };
  // The earlier handler is moved into the new one's capture before the assignment overwrites it,
  // and it still runs first for each event.
  settings.on_page_load = [&app, recovery, page_load = std::move(settings.on_page_load)](
                              platform::WebView& view, platform::PageLoadEvent event,
                              const std::string& url) {
    if (page_load) page_load(view, event, url);
    if (event != platform::PageLoadEvent::Finished) return;
    // Answers None for ordinary loads and for a page whose bridge is already open. Otherwise, when
    // a document committed, the first and second finished loads of a recovery ask for another, and
    // the third gives up.
    const auto step = recovery->policy.load_finished();
    if (step == RecoveryPolicy::Step::Load)
      std::fprintf(stderr,
                   "[Tavrin Desktop] the page of \"%s\" came back without running: "
                   "loading it again\n",
                   recovery->label.c_str());
    if (step == RecoveryPolicy::Step::GiveUp)
      std::fprintf(stderr,
                   "[Tavrin Desktop] the page of \"%s\" never ran again: it waits for the "
                   "user to try again\n",
                   recovery->label.c_str());
    act(app, view, recovery, step);
  };
}

}  // namespace tavrin::desktop_shell
