#pragma once
// The single entry of page calls into native code: shell facility commands go to their
// facility, the program's commands to their routine, each call answered exactly once.
#include <memory>

#include "app_manifest/app_context.hpp"
#include "desktop_shell/command_catalog.hpp"
#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// "Command <name> not found".
std::string command_not_found(std::string_view name);

// Main-thread commands are answered before this returns; task commands start a task on the
// run time that owns the call and answer when it ends.
void dispatch_command(platform::App& app, const CommandCatalog& catalog, platform::Invoke call);

// The full handler: facility commands, then the catalogue.
void dispatch_invoke(platform::App& app, const app_manifest::AppContext& context,
                     const CommandCatalog& catalog, platform::Invoke call);

// The access judgement of every call, before any handler: refusal text, or nothing.
std::optional<std::string> judge_call(const app_manifest::CommandAccessTable& table,
                                      const platform::InvokeCaller& caller,
                                      const std::string& command);

}  // namespace tavrin::desktop_shell
