#include <stdexcept>

#include "desktop_shell/command_catalog.hpp"
#include "desktop_shell/navigation_policy.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "updates/update_state.hpp"
#include "updates/update_store.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::App;
using platform::InvokeCaller;
using platform::InvokeReply;

void bind(CommandCatalog& catalog, std::string_view name, CommandHandler handler) {
  // Every name here is in the vocabulary and bound once; a failure is a fault of this file.
  if (auto st = catalog.bind_command(name, std::move(handler)); !st)
    throw std::logic_error(st.error());
}

}  // namespace

void bind_program_commands(CommandCatalog& catalog) {
  bind(catalog, "set_desktop_toolbar_state",
       [](App& app, const InvokeCaller&, const CommandArgs& a) {
         return set_desktop_toolbar_state(app, a.boolean("showSidebarToggle"));
       });
  bind(catalog, "set_desktop_navigation_state",
       [](App& app, const InvokeCaller&, const CommandArgs& a) {
         return set_desktop_navigation_state(app, a.boolean("canGoBack"),
                                             a.boolean("canGoForward"));
       });
  bind(catalog, "set_desktop_toolbar_overlay",
       [](App& app, const InvokeCaller&, const CommandArgs& a) {
         std::optional<DesktopToolbarTooltip> tooltip;
         if (auto record = a.optional_record("tooltip")) {
           auto read = support::json::read_json_value(*record, toolbar_tooltip_schema());
           if (!read) return InvokeReply::error(read.error());
           tooltip = std::move(*read);
         }
         return set_desktop_toolbar_overlay(app, a.boolean("expanded"), tooltip);
       });
  bind(catalog, "open_trusted_external_url",
       [](App& app, const InvokeCaller&, const CommandArgs& a) {
         return open_trusted_external_url(app, a.text("url"));
       });
  bind(catalog, "get_desktop_update_state", [](App& app, const InvokeCaller&, const CommandArgs&) {
    return InvokeReply::json(updates::to_json(updates::current_desktop_update_state(app)));
  });
}

}  // namespace tavrin::desktop_shell
