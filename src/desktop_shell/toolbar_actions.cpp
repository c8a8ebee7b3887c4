/*
 * Serves the toolbar command by looking the action's name up in a table and running the function
 * paired with it. That function runs a script in the content page, calls an operation on a window,
 * opens a section of the settings window or restarts the program. Windows and webviews are looked
 * up by label on each call and not kept, so one that has closed in the meantime is simply not
 * found. Outcomes are turned into JSON null or an error text.
 */
#include "desktop_shell/toolbar_actions.hpp"

#include <array>
#include <string_view>

#include "desktop_shell/main_window.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/settings_window.hpp"
#include "support/json_writer.hpp"
#include "updates/relaunch.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::App;
using platform::InvokeReply;
using platform::Status;
using platform::Window;

InvokeReply null_reply() { return InvokeReply::json("null"); }

InvokeReply from_status(const Status& status) {
  return status ? null_reply() : InvokeReply::error(status.error());
}

InvokeReply in_content(App& app, const std::string& script) {
  // Here a value means failure and an empty result means success, the reverse of a Status.
  if (auto error = eval_in_content_webview(app, script)) return InvokeReply::error(*error);
  return null_reply();
}

// Taking the operation as a member pointer lets close, minimise and drag share one lookup and one
// error text.
InvokeReply on_main_window(App& app, Status (Window::*operation)()) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return InvokeReply::error("main window is not available");
  return from_status(((*window).*operation)());
}

InvokeReply toggle_maximize(App& app) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return InvokeReply::error("main window is not available");
  // Reading the state can fail on its own, and that error is answered before the value is used to
  // pick the opposite operation.
  auto maximized = window->is_maximized();
  if (!maximized) return InvokeReply::error(maximized.error());
  return from_status(*maximized ? window->unmaximize() : window->maximize());
}

InvokeReply reload_content(App& app) {
  auto content = app.webview(kMainContentLabel);
  if (!content) return InvokeReply::error("main content webview is not available");
  return from_status(content->reload());
}

// The settings window reports its own failures; the caller always succeeds.
InvokeReply open_section(App& app, DesktopUtilitySection section) {
  request_desktop_utility_window(app, section);
  return null_reply();
}

InvokeReply close_utility(App& app, const std::optional<std::string>& window_label) {
  // An absent label compares unequal too, so a caller that names no window is refused just like
  // one that names another.
  if (window_label != kSettingsWindowLabel)
    return InvokeReply::error("unknown desktop utility window");
  auto settings = app.window(kSettingsWindowLabel);
  if (!settings) return InvokeReply::error("desktop utility window is not available");
  // The main window comes forward only after the close has succeeded; on an error the user stays
  // where they were.
  if (auto closed = settings->close(); !closed) return InvokeReply::error(closed.error());
  show_main_window(app);
  return null_reply();
}

InvokeReply return_to_main(App& app) {
  // More lenient than close_utility: a missing settings window or a failed close is ignored, and
  // the main window is shown either way.
  if (auto settings = app.window(kSettingsWindowLabel)) (void)settings->close();
  show_main_window(app);
  return null_reply();
}

// The update subsystem relaunches at most once at a time; its result is the reply.
InvokeReply restart(App& app) {
  if (auto restarted = updates::restart_desktop_app(app); !restarted)
    return InvokeReply::error(restarted.error());
  return null_reply();
}

using Action = InvokeReply (*)(App&, const DesktopToolbarActionArgs&);

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. The count has to match the rows: a spare entry would have an empty name and a null
// function, and an empty action would then match it and call through null.
constexpr std::array<std::pair<std::string_view, Action>, 16> kActions = {{
    {"back",
     [](App& app, const DesktopToolbarActionArgs&) {
       return in_content(app, "window.history.back();");
     }},
    {"forward",
     [](App& app, const DesktopToolbarActionArgs&) {
       return in_content(app, "window.history.forward();");
     }},
    {"reload", [](App& app, const DesktopToolbarActionArgs&) { return reload_content(app); }},
    {"close",
     [](App& app, const DesktopToolbarActionArgs&) { return on_main_window(app, &Window::close); }},
    {"minimize",
     [](App& app, const DesktopToolbarActionArgs&) {
       return on_main_window(app, &Window::minimize);
     }},
    {"toggle-maximize",
     [](App& app, const DesktopToolbarActionArgs&) { return toggle_maximize(app); }},
    {"start-dragging",
     [](App& app, const DesktopToolbarActionArgs&) {
       return on_main_window(app, &Window::start_dragging);
     }},
    {"toggle-sidebar",
     [](App& app, const DesktopToolbarActionArgs&) {
       return in_content(app, sidebar_toggle_script());
     }},
    {"toggle-settings-menu",
     [](App& app, const DesktopToolbarActionArgs& args) {
       // The click position travels with the event, so the page can place the menu there.
       return in_content(app, settings_menu_event_script(args.x, args.y));
     }},
    {"restart", [](App& app, const DesktopToolbarActionArgs&) { return restart(app); }},
    {"report-issue",
     [](App& app, const DesktopToolbarActionArgs&) {
       return open_section(app, DesktopUtilitySection::ReportIssue);
     }},
    {"check-update",
     [](App& app, const DesktopToolbarActionArgs&) {
       return open_section(app, DesktopUtilitySection::CheckUpdate);
     }},
    {"settings",
     [](App& app, const DesktopToolbarActionArgs&) {
       return open_section(app, DesktopUtilitySection::Settings);
     }},
    {"about",
     [](App& app, const DesktopToolbarActionArgs&) {
       return open_section(app, DesktopUtilitySection::About);
     }},
    {"close-utility",
     [](App& app, const DesktopToolbarActionArgs& args) {
       return close_utility(app, args.window_label);
     }},
    {"return-to-main",
     [](App& app, const DesktopToolbarActionArgs&) { return return_to_main(app); }},
}};

// A missing coordinate becomes null, not a left-out key, so the page finds both keys in each
// event.
support::OrderedJson number_or_null(std::optional<double> value) {
  return value ? support::OrderedJson(*value) : support::OrderedJson(nullptr);
}

}  // namespace

// Clicks the page's own toggle where there is one, and otherwise sends an event for the page to
// handle. The surrounding function keeps the constant out of the page's global scope, where
// declaring it again on the second use would be an error.
std::string sidebar_toggle_script() {
  return "(() => { const toggle = document.querySelector('.tavrin-sidebar-collapse-toggle'); "
         "if (toggle instanceof HTMLElement) { toggle.click(); } "
         "else { window.dispatchEvent(new CustomEvent('tavrin-desktop:toggle-sidebar')); } })();";
}

// The detail is written by the JSON writer and pasted into the script as an object literal. With x
// 12.5 and no y it reads {"x":12.5,"y":null}.
std::string settings_menu_event_script(std::optional<double> x, std::optional<double> y) {
  support::OrderedJson detail = support::OrderedJson::object();
  detail["x"] = number_or_null(x);
  detail["y"] = number_or_null(y);
  return "window.dispatchEvent(new CustomEvent('tavrin-desktop:toggle-settings-menu', "
         "{ detail: " +
         support::to_compact_json(detail) + " }));";
}

InvokeReply desktop_toolbar_action(App& app, const DesktopToolbarActionArgs& args) {
  // Names are compared in table order and case counts: "reload" is served, while "Reload" falls
  // through to the error below.
  for (const auto& [name, serve] : kActions) {
    if (name == args.action) return serve(app, args);
  }
  return InvokeReply::error("unknown toolbar action: " + args.action);
}

}  // namespace tavrin::desktop_shell
