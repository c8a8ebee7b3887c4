/*
 * Turns a clicked item's id into an action by searching a fixed table of id and function pairs in
 * order and running the first match. Each entry is a captureless lambda or a template instance, so
 * it converts to a plain function pointer and receives the application at the call. The
 * environment and developer tools entries test the channel at click time and do nothing outside
 * the internal one.
 */
#include "desktop_shell/menu_events.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "desktop_shell/app_menu.hpp"
#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/settings_window.hpp"
#include "updates/install_on_quit.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::App;
using Action = void (*)(App&);

void open_section(App& app, DesktopUtilitySection section) {
  request_desktop_utility_window(app, section);
}

// The index is a template argument because a plain function pointer has no room for captured
// state; the second environment id thus gets its own function, which passes 1.
template <std::size_t Index>
void switch_environment(App& app) {
  if (is_internal_channel()) switch_internal_environment(app, Index);
}

constexpr std::array<std::pair<std::string_view, Action>, 10> kActions = {{
    {"open", [](App& app) { show_main_window(app); }},
    {"reload", [](App& app) { reload_main_content_webview(app); }},
    {"check_update", [](App& app) { open_section(app, DesktopUtilitySection::CheckUpdate); }},
    {"settings", [](App& app) { open_section(app, DesktopUtilitySection::Settings); }},
    {"about", [](App& app) { open_section(app, DesktopUtilitySection::About); }},
    {"quit", [](App& app) { updates::quit_desktop_app(app); }},
    {kDeveloperToolsMenuId,
     [](App&) {
       if (is_internal_channel())
         std::fputs("[Tavrin Desktop] developer tools are unavailable in this build\n", stderr);
     }},
    {kEnvironmentMenuIds[0], &switch_environment<0>},
    {kEnvironmentMenuIds[1], &switch_environment<1>},
    {kEnvironmentMenuIds[2], &switch_environment<2>},
}};

}  // namespace

void handle_menu_event(App& app, const std::string& id) {
  for (const auto& [item, action] : kActions) {
    if (id == item) {
      action(app);
      return;
    }
  }
}

}  // namespace tavrin::desktop_shell
