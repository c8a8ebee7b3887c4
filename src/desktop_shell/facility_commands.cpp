/*
 * Serves the commands whose names start with "plugin:". The dispatcher compares the full name in
 * one chain: window, developer tools and notification commands are answered before it returns,
 * while opening a URL and the updater commands move the call into background work that replies
 * later. Helpers turn a platform status into null or an error text, which gives these commands a
 * common form of answer.
 */
#include "desktop_shell/facility_commands.hpp"

#include "desktop_shell/channel.hpp"
#include "desktop_shell/command_args.hpp"
#include "desktop_shell/dispatcher.hpp"
#include "platform/opener.hpp"
#include "updates/updates.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeReply;

InvokeReply null_or_error(const platform::Status& status) {
  return status ? InvokeReply::json("null") : InvokeReply::error(status.error());
}

// The operation comes in as a pointer to a Window member, so the window commands differ only in
// the member they pass. It acts on the caller's own window, and the page has no argument to choose
// another.
InvokeReply on_caller_window(platform::App& app, const platform::InvokeCaller& caller,
                             platform::Status (platform::Window::*op)()) {
  auto window = app.window(caller.window_label);
  if (!window) return InvokeReply::error("window not found");
  return null_or_error(((*window).*op)());
}

InvokeReply toggle_devtools(platform::App& app, const platform::InvokeCaller& caller) {
  // Developer extras exist only on the internal channel; elsewhere this opens nothing.
  if (!is_internal_channel()) return InvokeReply::json("null");
  // The web view's label is used, not the window's, because one window can hold several web views.
  auto view = app.webview(caller.webview_label);
  if (!view) return InvokeReply::error("webview not found");
  return null_or_error(view->is_devtools_open() ? view->close_devtools() : view->open_devtools());
}

// Owns the call, so its reply handle answers even if the frame is destroyed before the end.
platform::Task<void> serve_updater_command(platform::App& app, platform::Invoke call) {
  InvokeReply reply;
  try {
    // The dispatcher sends only two updater names here, so anything but the check means download
    // and install.
    if (call.command == "plugin:updater|check")
      reply = co_await updates::updater_check_command(app);
    else
      reply = co_await updates::updater_download_and_install_command(app);
  } catch (const std::exception& e) {
    reply = InvokeReply::error(e.what());
  }
  call.responder->reply(std::move(reply));
}

}  // namespace

bool is_facility_command(std::string_view command) { return command.starts_with("plugin:"); }

InvokeReply open_url_command(platform::App& app, const app_manifest::CommandAccessTable& table,
                             const platform::InvokeCaller& caller,
                             const platform::InvokeBody& body) {
  static const std::vector<app_manifest::ArgDecl> args = {
      {"url", app_manifest::ArgType::Text}, {"with", app_manifest::ArgType::Text, true}};
  auto decoded = decode_command_args("open_url", args, body);
  if (!decoded) return InvokeReply::error(std::move(decoded).error());
  const std::string& url = decoded->text("url");
  const auto with = decoded->optional_text("with");

  // Judges the caller here because the allow and deny scopes are taken from the very rules that
  // match this window, web view and page origin.
  auto rules = table.judge(app_manifest::kOpenUrlCommand, caller.window_label, caller.webview_label,
                           app_manifest::origin_of_page(caller.url));
  auto scope = table.scope_of(rules);
  if (!app_manifest::open_url_allowed(scope.allow, scope.deny, url, with))
    return InvokeReply::error(app_manifest::open_url_refusal(url, with));
  // Fetched after the scope check, so a refused URL gets the refusal text even when no opener is
  // registered.
  auto opener = app.state<platform::Opener>();
  if (!opener) return InvokeReply::error("the system opener is not available");
  return null_or_error(opener->open_url(url));
}

void dispatch_facility_command(platform::App& app, const app_manifest::AppContext& context,
                               platform::Invoke call) {
  // Both references point into the call, so a branch that moves the call away must not use them
  // afterwards.
  const std::string& command = call.command;
  auto& responder = *call.responder;
  if (command == "plugin:window|close") {
    responder.reply(on_caller_window(app, call.caller, &platform::Window::close));
  } else if (command == "plugin:window|minimize") {
    responder.reply(on_caller_window(app, call.caller, &platform::Window::minimize));
  } else if (command == "plugin:window|start_dragging") {
    responder.reply(on_caller_window(app, call.caller, &platform::Window::start_dragging));
  } else if (command == "plugin:window|toggle_maximize" ||
             command == "plugin:window|internal_toggle_maximize") {
    // The drag region's double click toggles like the button does.
    responder.reply(on_caller_window(app, call.caller, &platform::Window::toggle_maximize));
  } else if (command == "plugin:webview|internal_toggle_devtools") {
    responder.reply(toggle_devtools(app, call.caller));
  } else if (command == "plugin:notification|is_permission_granted") {
    // Answers true without asking the system.
    responder.reply(InvokeReply::json("true"));
  } else if (command == app_manifest::kOpenUrlCommand) {
    // A task, like the opener's own command: the system call may take a moment.
    auto owned = std::make_shared<platform::Invoke>(std::move(call));
    // The task shares ownership of the call but holds only a reference to the app and a pointer to
    // the access table, so both must outlive it.
    const auto* table = &context.access_table;
    app.runtime().spawn([&app, table, owned] {
      owned->responder->reply(open_url_command(app, *table, owned->caller, owned->body));
    });
  } else if (command == "plugin:updater|check" ||
             command == "plugin:updater|download_and_install") {
    // Tasks, like the program's own update commands, whose flows they go through.
    app.runtime().start(serve_updater_command(app, std::move(call)));
  } else {
    responder.reject(command_not_found(command));
  }
}

}  // namespace tavrin::desktop_shell
