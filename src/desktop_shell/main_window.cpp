/*
 * Builds and maintains the main window: a toolbar web view on top and a content web view filling
 * the rest. Creation goes from the window to the toolbar, and the toolbar's first paint then adds
 * the content, so for a while the window has no content view. Later code finds the window and its
 * views by label through the app and copes when one is absent. Showing and reloading are posted to
 * the main thread. Window events keep the buttons and view bounds in step with the window, and a
 * finished toolbar load publishes the update state.
 */
#include "desktop_shell/main_window.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app_manifest/app_context.hpp"
#include "desktop_shell/basic_auth.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/navigation_policy.hpp"
#include "desktop_shell/page_recovery.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/window_buttons.hpp"
#include "platform/backend.hpp"
#include "support/url.hpp"
#include "updates/updates.hpp"

namespace tavrin::desktop_shell {

std::string desktop_user_agent() {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.0 Safari/605.1.15 TavrinDesktop/WebKitGTK";
}

// Physical pixels are divided by the scale, then the height is split. A window of 2560 by 1720
// pixels at scale 2 is 1280 by 860 points: the toolbar gets 1280 by 44 and the content 1280 by
// 816, starting at y 44. At a height of only 30 points the toolbar shrinks to 30 and the content
// height is held at 0 instead of going negative.
MainWindowLayout main_window_layout(platform::PhysicalSize inner, double scale) {
  // Written as a negation so that NaN, which fails the comparison, falls back to 1 just as zero
  // and negative scales do.
  if (!(scale > 0)) scale = 1;
  const double w = inner.width / scale;
  const double h = inner.height / scale;
  const double toolbar = std::min(h, kToolbarHeight);
  return {
      .toolbar = {{0, 0}, {w, toolbar}},
      .content = {{0, toolbar}, {w, std::max(h - kToolbarHeight, 0.0)}},
  };
}

std::string tavrin_papers_url() {
  std::string host = configured_host();
  while (host.ends_with('/')) host.pop_back();
  // The configured host is always one of the fixed absolute host URLs, so this parses.
  auto parsed = support::url::parse_url(host + "/papers");
  return parsed ? std::string(parsed->href()) : host + "/papers";
}

namespace {

platform::WindowSettings main_window_settings() {
  return {
      .label = kMainWindowLabel,
      .title = "Tavrin 塔文",
      .inner_size = {1280, 860},
      .min_inner_size = {960, 640},
      .resizable = true,
      .visible = true,
      .decorations = true,
      .focused = true,
      .title_bar = platform::TitleBarStyle::Overlay,
  };
}

platform::Result<std::shared_ptr<platform::Window>> create_main_window(platform::App& app) {
  const std::string start_url = tavrin_papers_url();
  auto context = app.state<app_manifest::AppContext>();
  // Without an AppContext in the app's state the script is built with an empty version text.
  const std::string script = desktop_initialization_script(context ? context->version_text() : "",
                                                           BridgeHost::MainContent);
  auto window = app.create_window(main_window_settings());
  if (!window) return window;
  sync_main_window_buttons(**window);
  if (auto st = build_main_window_webviews(app, **window, start_url, script); !st) {
    return platform::unexpected(st.error());
  }
  return window;
}

// On the internal channel the content starts blank; a short task asks the main thread to install
// Basic Auth for the test host on it and then load the start page.
void bootstrap_internal_content(platform::App& app, const std::shared_ptr<platform::WebView>& view,
                                const std::string& start_url) {
  // A weak pointer, so the queued task and the posted callback do not keep the view alive if it is
  // closed first.
  std::weak_ptr<platform::WebView> weak = view;
  try {
    app.runtime().spawn([&app, weak, start_url] {
      app.post_to_main([&app, weak, start_url] {
        install_basic_auth_and_load(app, weak, kMainContentLabel, start_url,
                                    kContentBasicAuthBootstrap);
      });
    });
  } catch (const std::system_error&) {
    // Without this task the content would stay on its blank page, so a failed start ends the
    // program.
    platform::fatal_exit("failed to spawn thread");
  }
}

}  // namespace

platform::Result<std::shared_ptr<platform::Window>> build_main_window(platform::App& app) {
  return create_main_window(app);
}

namespace {

// The content view waits for the toolbar's first paint, so that its page and
// web process do not slow that paint down. Nothing to do once the main window
// is gone or has its content.
platform::Status add_main_content_webview(platform::App& app, const std::string& start_url,
                                          const std::string& initialization_script) {
  auto window = app.window(kMainWindowLabel);
  // The label check keeps a repeated first paint from adding a second content view. Both cases
  // return success, so the first-paint callback does not take them for a failure.
  if (!window || app.webview(kMainContentLabel)) return {};
  // Size and scale are read afresh, since the window may have been resized before the toolbar
  // painted.
  auto inner = window->inner_size();
  if (!inner) return platform::unexpected(inner.error());
  auto scale = window->scale_factor();
  if (!scale) return platform::unexpected(scale.error());
  const auto layout = main_window_layout(*inner, *scale);

  platform::WebViewSettings content{
      .label = kMainContentLabel,
      .url = is_internal_channel() ? "about:blank" : start_url,
      .user_agent = desktop_user_agent(),
      .initialization_scripts = {},
      .drag_drop_interception = false,
      .devtools = is_internal_channel(),
      .bounds = layout.content,
      .on_navigation =
          [&app](const std::string& url) { return handle_navigation_request(app, url); },
      .on_new_window =
          [&app](const std::string& url) { return handle_new_window_request(app, url); },
  };
  // An empty script is left out instead of being registered; the link interception script is added
  // either way, and after this one.
  if (!initialization_script.empty())
    content.initialization_scripts.push_back(initialization_script);
  content.initialization_scripts.emplace_back(opener_link_interception_script());
  // Its last document again, judged by the navigation policy as any load.
  recover_after_process_end(app, content, [](platform::WebView& view) { (void)view.reload(); });
  auto content_view = app.add_child_webview(*window, content);
  if (!content_view) return platform::unexpected(content_view.error());
  if (is_internal_channel()) bootstrap_internal_content(app, *content_view, start_url);
  return {};
}

}  // namespace

// Creates only the toolbar directly and leaves the content to the toolbar's first-paint callback.
// Success therefore does not mean that the content view exists yet.
platform::Status build_main_window_webviews(platform::App& app, platform::Window& window,
                                            const std::string& start_url,
                                            const std::string& initialization_script) {
  auto inner = window.inner_size();
  if (!inner) return platform::unexpected(inner.error());
  auto scale = window.scale_factor();
  if (!scale) return platform::unexpected(scale.error());
  const auto layout = main_window_layout(*inner, *scale);

  // A failure while this is still building is this call's to report; a later
  // one ends the program, which cannot go on without its content.
  struct Pending {
    bool building = true;
    std::optional<std::string> failed;
  };
  // Shared with the first-paint callback, which can run after this function has returned and still
  // needs the flag.
  auto pending = std::make_shared<Pending>();
  platform::WebViewSettings toolbar{
      .label = kMainToolbarLabel,
      .url = "toolbar.html",
      .user_agent = desktop_user_agent(),
      .initialization_scripts = {std::string(opener_link_interception_script())},
      .devtools = is_internal_channel(),
      .bounds = layout.toolbar,
      .on_page_load = [&app](platform::WebView&, platform::PageLoadEvent event,
                             const std::string&) { handle_toolbar_page_load(app, event); },
      .on_first_paint =
          [&app, pending, start_url, initialization_script](platform::WebView&) {
            auto added = add_main_content_webview(app, start_url, initialization_script);
            if (added) return;
            if (pending->building)
              pending->failed = added.error();
            else
              platform::fatal_exit("failed to build Tavrin desktop app: " + added.error());
          },
  };
  // The URL is copied into the callback because the settings object is local to this function. The
  // settings are passed here before the view is created from them.
  recover_after_process_end(
      app, toolbar, [url = toolbar.url](platform::WebView& view) { (void)view.navigate(url); });
  // The first paint may come during this call. The content is then added before it returns, and a
  // failure waits in the shared state until the check below.
  auto toolbar_view = app.add_child_webview(window, toolbar);
  pending->building = false;
  if (!toolbar_view) return platform::unexpected(toolbar_view.error());
  if (pending->failed) return platform::unexpected(*pending->failed);
  return {};
}

void show_main_window(platform::App& app) { show_main_window_with_activation(app, {}); }

void show_main_window_with_activation(platform::App& app, std::string activation_token) {
  // The token is moved into the callback, which may run after the caller's string is gone.
  app.post_to_main([&app, token = std::move(activation_token)] {
    auto window = app.window(kMainWindowLabel);
    if (!window) {
      auto created = create_main_window(app);
      // A new window is already visible and focused by its settings, so without a token nothing is
      // left to do. With a token it continues below like an existing window. A failed creation is
      // dropped here, as no caller waits for the result.
      if (!created || token.empty()) return;
      window = *created;
    }
    // Set before showing and focusing, so the token is in place when those steps ask for
    // activation.
    if (!token.empty()) (void)window->set_activation_token(token);
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
    sync_main_window_buttons(*window);
  });
}

void reload_main_content_webview(platform::App& app) {
  app.post_to_main([&app] {
    // A missing content view skips the reload, but the window is still shown, or created if it is
    // gone.
    if (auto content = app.webview(kMainContentLabel)) (void)content->reload();
    show_main_window(app);
  });
}

void layout_main_window_webviews(platform::App& app, platform::Window& window) {
  // Comes before the size is read, so the buttons are synced even when size or scale is
  // unavailable and the web views keep their old bounds.
  sync_main_window_buttons(window);
  auto inner = window.inner_size();
  if (!inner) return;
  auto scale = window.scale_factor();
  if (!scale) return;
  const auto layout = main_window_layout(*inner, *scale);
  // Each view is looked up on its own, because the content is absent until the toolbar's first
  // paint.
  if (auto toolbar = app.webview(kMainToolbarLabel)) (void)toolbar->set_bounds(layout.toolbar);
  if (auto content = app.webview(kMainContentLabel)) (void)content->set_bounds(layout.content);
}

namespace {

bool moves_the_buttons(platform::WindowEventKind kind) {
  switch (kind) {
    case platform::WindowEventKind::Focused:
    case platform::WindowEventKind::Unfocused:
    case platform::WindowEventKind::Resized:
    case platform::WindowEventKind::ScaleFactorChanged:
    case platform::WindowEventKind::ThemeChanged:
      return true;
    default:
      return false;
  }
}

void handle_settings_window_event(platform::Window& window, platform::WindowEvent& event) {
  // A close request takes the shell's default: the window closes for real.
  if (moves_the_buttons(event.kind())) sync_utility_window_buttons(window);
}

}  // namespace

void handle_window_event(platform::App& app, platform::Window& window,
                         platform::WindowEvent& event) {
  if (window.label() == kSettingsWindowLabel) return handle_settings_window_event(window, event);
  if (window.label() != kMainWindowLabel) return;  // other windows keep the shell's defaults
  switch (event.kind()) {
    case platform::WindowEventKind::Focused:
      updates::nudge_update_monitor(app);
      sync_main_window_buttons(window);
      break;
    case platform::WindowEventKind::Resized:
      sync_main_window_buttons(window);
      layout_main_window_webviews(app, window);
      break;
    case platform::WindowEventKind::CloseRequested:
      // Closing only hides the main window; both pages stay loaded.
      event.prevent_close();
      (void)window.hide();
      break;
    default:
      // Focused and Resized have their own cases above, so the kinds that still pass this test are
      // Unfocused, ScaleFactorChanged and ThemeChanged.
      if (moves_the_buttons(event.kind())) sync_main_window_buttons(window);
      break;
  }
}

void handle_toolbar_page_load(platform::App& app, platform::PageLoadEvent event) {
  // Other load events are ignored, since the page must be loaded before it can take the state.
  // Sending it after each finished load gives a reloaded toolbar the current state without waiting
  // for the next change.
  if (event != platform::PageLoadEvent::Finished) return;
  updates::broadcast_desktop_update_state(app, updates::current_desktop_update_state(app));
  updates::nudge_update_monitor(app);
}

}  // namespace tavrin::desktop_shell
