/*
 * Opens and reuses a single settings window. Requests are posted to the main thread, where a lock
 * covers the whole show: an existing window is navigated and raised, otherwise a window and its
 * web view are created. The public window shows at once; the internal one stays hidden on
 * about:blank until Basic Auth is handled and its real page loads. The last requested address is
 * shared with page recovery, and page loads and the claim command both affect which window buttons
 * are seen.
 */
#include "desktop_shell/settings_window.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "app_manifest/app_context.hpp"
#include "app_manifest/frontend_assets.hpp"
#include "desktop_shell/basic_auth.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/navigation_policy.hpp"
#include "desktop_shell/page_recovery.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/window_buttons.hpp"
#include "support/guarded.hpp"
#include "support/url.hpp"

namespace tavrin::desktop_shell {
namespace {

// DESKTOP_UTILITY_WINDOW_LOCK: held for the whole of one show.
support::Guarded<std::monostate>& window_lock() {
  static support::Guarded<std::monostate> lock;
  return lock;
}

// The address the window was last asked to show, its own page; main thread only.
std::string& requested_address() {
  static std::string address;
  return address;
}

// What the page-load rule needs to know, fixed when the window is created.
struct LoadTarget {
  std::string origin;
  std::string path;
  bool internal = false;
};

void on_settings_page_load(platform::App& app, const LoadTarget& target,
                           platform::PageLoadEvent event, const std::string& url) {
  bool show = false;
  if (event == platform::PageLoadEvent::Started) {
    // A new page owns no controls until it claims them again.
    set_utility_web_controls_claimed(false);
  } else {
    // The public window showed when it was made; the internal one once its real page is there.
    show = target.internal && is_desktop_utility_target_url(url, target.origin, target.path);
  }
  // The task captures the finished decision, not the target or URL, which are references that may
  // be gone when it runs. The window is looked up again because it may have closed meanwhile.
  app.post_to_main([&app, show] {
    auto window = app.window(kSettingsWindowLabel);
    if (!window) return;
    if (show) {
      (void)window->show();
      (void)window->focus();
    }
    // Runs for each load event, also when the window is not being shown, so the button rule
    // follows the claim cleared at the start of a load.
    show_utility_window_close_button(*window);
  });
}

// The page-load handler is set before recovery is hooked in, because the hook wraps whatever
// handler it finds; reloads made by recovery therefore pass through on_settings_page_load as well.
platform::WebViewSettings settings_webview(platform::App& app, const std::string& address,
                                           LoadTarget target) {
  auto context = app.state<app_manifest::AppContext>();
  platform::WebViewSettings view{
      .label = kSettingsWindowLabel,
      .url = is_internal_channel() ? "about:blank" : address,
      .user_agent = desktop_user_agent(),
      .initialization_scripts = {desktop_initialization_script(
                                     context ? context->version_text() : "",
                                     BridgeHost::SettingsWindow),
                                 std::string(
                                     app_manifest::plain_script("/utility-controls-compat.js")),
                                 std::string(opener_link_interception_script())},
      .devtools = is_internal_channel(),
      .on_navigation =
          [&app](const std::string& url) { return handle_navigation_request(app, url); },
      .on_new_window =
          [&app](const std::string& url) { return handle_new_window_request(app, url); },
      .on_page_load =
          [&app, target = std::move(target)](platform::WebView&, platform::PageLoadEvent event,
                                             const std::string& url) {
            on_settings_page_load(app, target, event, url);
          },
      .fill_window = true,
  };
  // Recovery reads this address when it reloads, not when it is hooked in, so a window reused for
  // another section comes back on the latest one. On the internal channel that is the real page,
  // not about:blank.
  requested_address() = address;
  recover_after_process_end(
      app, view, [](platform::WebView& webview) { (void)webview.navigate(requested_address()); });
  return view;
}

// The internal window stays hidden on about:blank until its page can load behind Basic Auth.
void bootstrap_internal_window(platform::App& app, const std::shared_ptr<platform::WebView>& view,
                               const std::string& address) {
  // Held weakly so that a pending bootstrap does not keep the view of a closed window alive.
  std::weak_ptr<platform::WebView> weak = view;
  // A thread that cannot start leaves the window hidden on about:blank, unreported.
  (void)app.runtime().spawn_named("tavrin-settings-basic-auth", [&app, weak, address] {
    // The post is made from a second thread because one made on the main thread would run at once,
    // inside create_window and under the window lock.
    app.post_to_main([&app, weak, address] {
      install_basic_auth_and_load(app, weak, kSettingsWindowLabel, address,
                                  kUtilityBasicAuthBootstrap);
    });
  });
}

void apply_button_rule(platform::Window& window) {
  // A window may have no standard buttons, and then there is nothing to adjust.
  if (auto* buttons = window.standard_buttons())
    show_utility_standard_window_close_button(*buttons);
}

// Navigates even if the same section is asked for again, so the page is loaded afresh before the
// window is raised.
platform::Status raise_existing(platform::App& app, platform::Window& window,
                                const std::string& address) {
  auto view = app.webview(kSettingsWindowLabel);
  if (!view) return platform::unexpected(std::string("desktop utility webview is not available"));
  if (auto st = view->navigate(address); !st) return st;
  // Recorded after the navigation was accepted, so a failed request leaves recovery on the earlier
  // page.
  requested_address() = address;
  (void)window.show();
  (void)window.unminimize();
  if (auto st = window.focus(); !st) return st;
  apply_button_rule(window);
  return {};
}

// The window is made invisible, so a failure to add the web view closes it before the user sees
// anything.
platform::Status create_window(platform::App& app, const support::url::Url& address) {
  LoadTarget target{address.origin().serialize(), std::string(address.path()),
                    is_internal_channel()};
  const std::string href(address.href());
  auto window = app.create_window(desktop_utility_window_settings());
  if (!window) return platform::unexpected(window.error());
  auto view = app.add_child_webview(**window, settings_webview(app, href, std::move(target)));
  if (!view) {
    // A window without its page would only be raised, empty, by every later request.
    (void)(*window)->close();
    return platform::unexpected(view.error());
  }
  apply_button_rule(**window);
  // Success is returned here while the window is still hidden; on_settings_page_load shows it when
  // the target page has loaded.
  if (is_internal_channel()) {
    bootstrap_internal_window(app, *view, href);
    return {};
  }
  // A failure to show or focus is reported but does not close the window, so a later request can
  // find it and raise it.
  if (auto st = (*window)->show(); !st) return st;
  if (auto st = (*window)->focus(); !st) return st;
  show_utility_window_close_button(**window);
  return {};
}

}  // namespace

// About leaves the switch for the last return, which also serves a value outside the listed
// sections.
std::string_view utility_section_action(DesktopUtilitySection section) {
  switch (section) {
    case DesktopUtilitySection::ReportIssue:
      return "report-issue";
    case DesktopUtilitySection::CheckUpdate:
      return "check-update";
    case DesktopUtilitySection::Settings:
      return "settings";
    case DesktopUtilitySection::About:
      break;
  }
  return "about";
}

// For Settings the host is followed by "/desktop?action=settings&presentation=window". The section
// changes just the query, so the path stored in LoadTarget at creation still fits when the window
// is reused for another section.
std::string desktop_utility_url(DesktopUtilitySection section) {
  return configured_host() + "/desktop?action=" + std::string(utility_section_action(section)) +
         "&presentation=window";
}

// Created hidden on both channels; showing it is left to create_window or to the page-load rule.
platform::WindowSettings desktop_utility_window_settings() {
  return {
      .label = kSettingsWindowLabel,
      .title = "Tavrin 设置",
      .inner_size = {860, 680},
      .min_inner_size = {720, 560},
      .resizable = true,
      .visible = false,
      .decorations = true,
      .focused = true,
      .centered = true,
      .minimizable = false,
      .maximizable = false,
      .title_bar = platform::TitleBarStyle::Overlay,
  };
}

// Compares origin and path and ignores the query, so any section's page counts as the target. A
// finished about:blank does not match, which keeps the internal window hidden until the real page
// arrives; text that does not parse does not match either.
bool is_desktop_utility_target_url(std::string_view url, std::string_view target_origin,
                                   std::string_view target_path) {
  auto parsed = support::url::parse_url(url);
  return parsed && parsed->origin().serialize() == target_origin && parsed->path() == target_path;
}

void request_desktop_utility_window(platform::App& app, DesktopUtilitySection section) {
  app.post_to_main([&app, section] {
    // The requester has already moved on, so a failure can just be logged.
    if (auto shown = show_desktop_utility_window(app, section); !shown) {
      std::fprintf(stderr, "[Tavrin Desktop] failed to open desktop settings window: %s\n",
                   shown.error().c_str());
    }
  });
}

platform::Status show_desktop_utility_window(platform::App& app, DesktopUtilitySection section) {
  try {
    // The result has two layers: the outer one says whether the lock could be taken, the inner one
    // is the show's own status. The window lookup happens under the lock, so that finding no
    // window and creating one are a single step.
    auto shown = window_lock().with_lock([&](std::monostate&) -> platform::Status {
      auto address = support::url::parse_url(desktop_utility_url(section));
      if (!address) return platform::unexpected(address.error());
      if (auto window = app.window(kSettingsWindowLabel))
        return raise_existing(app, *window, std::string(address->href()));
      return create_window(app, *address);
    });
    // An exception thrown in an earlier show poisons the lock, and later requests then end here.
    if (!shown)
      return platform::unexpected(std::string("desktop utility window lock is unavailable"));
    return *shown;
  } catch (const std::exception& error) {
    // The lock stays poisoned: a half-made window is not built upon.
    return platform::unexpected(std::string(error.what()));
  }
}

platform::InvokeReply claim_desktop_utility_controls(platform::App& app,
                                                     const std::string& window_label) {
  // Checked before anything is posted, so a claim from another window changes nothing.
  if (window_label != kSettingsWindowLabel)
    return platform::InvokeReply::error(
        "custom controls are only supported by the settings window");
  // On the main thread the task runs before the post returns, so the claim never waits on itself.
  auto answer = std::make_shared<std::promise<platform::Status>>();
  auto answered = answer->get_future();
  app.post_to_main([&app, answer] {
    auto window = app.window(kSettingsWindowLabel);
    if (!window) {
      answer->set_value(
          platform::unexpected("the window \"" + std::string(kSettingsWindowLabel) + "\" is gone"));
      return;
    }
    // The claim lasts until the next page load starts, which clears it. It is recorded even if the
    // window has no standard buttons to hide.
    set_utility_web_controls_claimed(true);
    if (auto* buttons = window->standard_buttons()) hide_standard_window_buttons(*buttons);
    answer->set_value({});
  });
  try {
    // Waits for the main-thread task, so a null reply means the claim is already in force when the
    // page receives it.
    auto claimed = answered.get();
    if (!claimed) return platform::InvokeReply::error(claimed.error());
  } catch (const std::future_error&) {
    return platform::InvokeReply::error("receiving on a closed channel");
  }
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::desktop_shell
