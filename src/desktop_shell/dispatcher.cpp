/*
 * Routes a page call by its command name: facility names go to the facility dispatcher, the others
 * are looked up in the catalogue. A main-thread routine runs in place, while a task routine is
 * wrapped in a coroutine that takes over the call. Arguments that do not decode and standard
 * exceptions from a routine become error replies, so the page still gets an answer. Dispatching
 * does not judge access; judge_call has to run before it.
 */
#include "desktop_shell/dispatcher.hpp"

#include <exception>

#include "desktop_shell/facility_commands.hpp"

namespace tavrin::desktop_shell {
namespace {

platform::InvokeReply run_main(platform::App& app, const CommandEntry& entry,
                               const platform::Invoke& call) {
  auto args = decode_command_args(entry.decl->name, entry.decl->args, call.body);
  if (!args) return platform::InvokeReply::error(std::move(args).error());
  try {
    return entry.handler(app, call.caller, *args);
  } catch (const std::exception& e) {
    return platform::InvokeReply::error(e.what());
  }
}

// Owns the call, so its reply handle answers even if the frame is destroyed before the end.
platform::Task<void> run_task(platform::App& app, const CommandEntry& entry,
                              platform::Invoke call) {
  auto args = decode_command_args(entry.decl->name, entry.decl->args, call.body);
  if (!args) {
    call.responder->reject(std::move(args).error());
    co_return;
  }
  platform::InvokeReply reply;
  try {
    // The call and its decoded arguments live in this coroutine's frame, so the routine may keep
    // references to them across its suspensions.
    reply = co_await entry.task(app, call.caller, *args);
  } catch (const std::exception& e) {
    reply = platform::InvokeReply::error(e.what());
  }
  call.responder->reply(std::move(reply));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void dispatch_command(platform::App& app, const CommandCatalog& catalog, platform::Invoke call) {
  const CommandEntry* entry = catalog.find(call.command);
  if (!entry || !entry->bound()) {
    call.responder->reject(command_not_found(call.command));
    return;
  }
  // The entry is known to be bound, so one without a main-thread handler must have a task routine.
  if (entry->handler) {
    call.responder->reply(run_main(app, *entry, call));
    return;
  }
  // The task owns the call; nothing keeps its handle and it runs to its end.
  app.runtime().start(run_task(app, *entry, std::move(call)));
}

void dispatch_invoke(platform::App& app, const app_manifest::AppContext& context,
                     const CommandCatalog& catalog, platform::Invoke call) {
  if (is_facility_command(call.command)) {
    dispatch_facility_command(app, context, std::move(call));
    return;
  }
  dispatch_command(app, catalog, std::move(call));
}

std::optional<std::string> judge_call(const app_manifest::CommandAccessTable& table,
                                      const platform::InvokeCaller& caller,
                                      const std::string& command) {
  // An empty list means that no rule admits the command for this window, web view and page origin.
  auto rules = table.judge(command, caller.window_label, caller.webview_label,
                           app_manifest::origin_of_page(caller.url));
  if (rules.empty()) return app_manifest::acl_refusal(command);
  return std::nullopt;
}

}  // namespace tavrin::desktop_shell
