/*
 * Connects the command names a page can call to the functions that serve them.
 * bind_program_commands is the entry point: it runs the three group binders and then binds the
 * shell and update commands itself. The handlers are thin adapters that take decoded arguments by
 * key, pass them to the serving module and hand back its reply. Plain lambdas answer at once,
 * while a TaskCommandHandler returns a task to be awaited. Keys and accessors here must agree with
 * each command's declared arguments, because CommandArgs throws on a mismatch.
 */
#include <stdexcept>
#include <type_traits>

#include "desktop_diagnostics/desktop_diagnostics.hpp"
#include "desktop_shell/command_catalog.hpp"
#include "desktop_shell/context_menu.hpp"
#include "desktop_shell/navigation_policy.hpp"
#include "desktop_shell/page_scripts.hpp"
#include "desktop_shell/settings_window.hpp"
#include "desktop_shell/toolbar_actions.hpp"
#include "native_file_dialogs/native_file_dialogs.hpp"
#include "updates/install_now.hpp"
#include "updates/updates.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::App;
using platform::InvokeCaller;
using platform::InvokeReply;
using platform::Task;

// Passes the handler on with its own type, so that bind_command receives a TaskCommandHandler as
// such and not as a plain handler. A refused binding throws while the catalog is being filled, not
// when a page first calls the command.
template <class Handler>
void bind_handler(CommandCatalog& catalog, std::string_view name, Handler handler) {
  // Every name here is in the vocabulary, bound once in its run mode; a failure is a fault of
  // this file.
  if (auto st = catalog.bind_command(name, std::move(handler)); !st)
    throw std::logic_error(st.error());
}

namespace files = native_file_dialogs;

// Reply of each local-file command when no NativeFileDialogState is registered.
constexpr const char* kFilesUnavailable = "本地文件状态不可用。";

// Local-file commands borrow the registered state; without it nothing can be served. `serve`
// answers at once, or is a task that the returned handler awaits.
template <class F>
auto with_files(F serve) {
  using Served = std::invoke_result_t<F&, App&, files::State&, const CommandArgs&>;
  // Chosen at compile time from what `serve` returns. An InvokeReply makes a plain handler; any
  // other result is awaited, so it must be a task that yields an InvokeReply.
  if constexpr (std::is_same_v<Served, InvokeReply>) {
    return CommandHandler([serve](App& app, const InvokeCaller&, const CommandArgs& a) {
      auto state = app.state<files::NativeFileDialogState>();
      if (!state) return InvokeReply::error(kFilesUnavailable);
      return serve(app, *state, a);
    });
  } else {
    return TaskCommandHandler(
        [serve](App& app, const InvokeCaller&, const CommandArgs& a) -> Task<InvokeReply> {
          // This local lives in the coroutine frame, so the state borrowed by `serve` stays alive
          // while the task is suspended.
          auto state = app.state<files::NativeFileDialogState>();
          if (!state) co_return InvokeReply::error(kFilesUnavailable);
          // `serve` is reached through the closure, and `app` and `a` are references; none of them
          // is copied into the frame. The bound handler, the app and the arguments must therefore
          // outlive the task.
          co_return co_await serve(app, *state, a);
        });
  }
}

// None of these handlers says whether it is immediate or a task, since with_files reads that from
// the return type. A function in `files` can change from one to the other without an edit here.
void bind_local_file_commands(CommandCatalog& catalog) {
  bind_handler(catalog, "select_local_pdfs",
               with_files([](App& app, files::State& s, const CommandArgs& a) {
                 return files::select_local_pdfs(app, s, a.text("selectionKind"),
                                                 a.whole_number("maxFiles"));
               }));
  // Bound next to the first form under its own name; it differs by the additional `maxFileBytes`
  // argument, which is required if declared so.
  bind_handler(catalog, "select_local_pdfs_v2",
               with_files([](App& app, files::State& s, const CommandArgs& a) {
                 return files::select_local_pdfs_v2(app, s, a.text("selectionKind"),
                                                    a.whole_number("maxFiles"),
                                                    a.whole_number("maxFileBytes"));
               }));
  bind_handler(catalog, "read_selected_local_file",
               with_files([](App& app, files::State& s, const CommandArgs& a) {
                 return files::read_selected_local_file(app, s, a.text("token"));
               }));
  // Takes a list of tokens, where reading takes a single one. Like appending and cancelling a
  // save, it works on the state alone and leaves the app unused.
  bind_handler(catalog, "release_selected_local_files",
               with_files([](App&, files::State& s, const CommandArgs& a) {
                 return files::release_selected_local_files(s, a.texts("tokens"));
               }));
  // Saving is spread over several calls. This one takes only a suggested name, while append,
  // complete and cancel each take a `token` that ties them to a save.
  bind_handler(catalog, "begin_native_save",
               with_files([](App& app, files::State& s, const CommandArgs& a) {
                 return files::begin_native_save(app, s, a.text("suggestedName"));
               }));
  // The chunk travels as a text argument, so decode_command_args can take it by its string
  // shortcut.
  bind_handler(catalog, "append_native_save_chunk",
               with_files([](App&, files::State& s, const CommandArgs& a) {
                 return files::append_native_save_chunk(s, a.text("token"), a.text("chunkBase64"));
               }));
  bind_handler(catalog, "complete_native_save",
               with_files([](App& app, files::State& s, const CommandArgs& a) {
                 return files::complete_native_save(app, s, a.text("token"));
               }));
  bind_handler(catalog, "cancel_native_save",
               with_files([](App&, files::State& s, const CommandArgs& a) {
                 return files::cancel_native_save(s, a.text("token"));
               }));
}

// These handlers need no registered state from this file, so they are bound without a wrapper like
// with_files. Four of them are tasks; opening an item answers at once.
void bind_zotero_commands(CommandCatalog& catalog) {
  bind_handler(catalog, "get_zotero_status",
               TaskCommandHandler([](App& app, const InvokeCaller&, const CommandArgs&) {
                 return zotero::get_zotero_status(app);
               }));
  bind_handler(catalog, "list_zotero_papers",
               TaskCommandHandler([](App& app, const InvokeCaller&, const CommandArgs&) {
                 return zotero::list_zotero_papers(app);
               }));
  // Being a coroutine itself, this handler reads `candidates` inside its body, so the arguments
  // must still exist when the body runs. The list was already decoded by the Zotero reader in
  // read_value.
  bind_handler(catalog, "match_zotero_papers",
               TaskCommandHandler(
                   [](App& app, const InvokeCaller&, const CommandArgs& a) -> Task<InvokeReply> {
                     co_return co_await zotero::match_zotero_papers(app,
                                                                    a.paper_hashes("candidates"));
                   }));
  bind_handler(catalog, "read_zotero_attachment",
               TaskCommandHandler([](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return zotero::read_zotero_attachment(app, a.text("attachmentKey"));
               }));
  // A bare lambda rather than a TaskCommandHandler, because open_zotero_item returns its reply
  // directly.
  bind_handler(catalog, "open_zotero_item",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return zotero::open_zotero_item(app, a.text("itemKey"));
               });
}

void bind_diagnostics_commands(CommandCatalog& catalog) {
  namespace diag = desktop_diagnostics;
  using Plain = InvokeReply (*)(App&);
  // Holds the commands that need nothing but the app. A further one with the signature
  // InvokeReply(App&) takes just a row here; one that reads arguments does not fit and is bound
  // separately below.
  const std::pair<const char*, Plain> plain[] = {
      {"get_desktop_info", &diag::get_desktop_info},
      {"get_desktop_diagnostics", &diag::get_desktop_diagnostics},
      {"copy_desktop_diagnostics", &diag::copy_desktop_diagnostics},
      {"is_main_window_focused", &diag::is_main_window_focused},
      {"open_notification_settings", &diag::open_notification_settings},
      {"has_desktop_first_launch_marker", &diag::has_desktop_first_launch_marker},
      {"mark_desktop_first_launch_recorded", &diag::mark_desktop_first_launch_recorded},
  };
  for (const auto& [name, serve] : plain) {
    // An init-capture: clang 14, which builds the fuzz targets, cannot capture a binding.
    bind_handler(catalog, name, [serve = serve](App& app, const InvokeCaller&, const CommandArgs&) {
      // `serve` is a copied function pointer, so the handler stays valid after the local table is
      // gone.
      return serve(app);
    });
  }
  // A missing or null `body` or `href` arrives as an empty optional. `title` is read with the
  // accessor that throws when the key was not decoded, so the schema has to require it.
  bind_handler(catalog, "send_web_notification",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return diag::send_web_notification(app, a.text("title"), a.optional_text("body"),
                                                    a.optional_text("href"));
               });
}

}  // namespace

// A binding that fails throws out of this function and leaves the commands after it unbound, so a
// catalog is complete only if the call returns normally.
void bind_program_commands(CommandCatalog& catalog) {
  bind_local_file_commands(catalog);
  bind_zotero_commands(catalog);
  bind_diagnostics_commands(catalog);
  // The braces fill the request by position: action, x, y, window label. Both coordinates are
  // optional numbers, so swapping them would still compile. A payload with only `action` and `x` =
  // 12 gives x 12, an empty y and an empty label.
  bind_handler(catalog, "desktop_toolbar_action",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return desktop_toolbar_action(
                     app, {a.text("action"), a.optional_number("x"), a.optional_number("y"),
                           a.optional_text("windowLabel")});
               });
  // The window label comes from the caller record, not from the arguments, so the menu belongs to
  // the window that made the call. Both coordinates are required here, unlike in the toolbar
  // action.
  bind_handler(catalog, "show_desktop_context_menu",
               [](App& app, const InvokeCaller& caller, const CommandArgs& a) {
                 return show_desktop_context_menu(app, caller.window_label, a.number("x"),
                                                  a.number("y"));
               });
  // Takes no arguments; the calling window's label is all that identifies the claimant.
  bind_handler(catalog, "claim_desktop_utility_controls",
               [](App& app, const InvokeCaller& caller, const CommandArgs&) {
                 return claim_desktop_utility_controls(app, caller.window_label);
               });
  bind_handler(catalog, "set_desktop_toolbar_state",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return set_desktop_toolbar_state(app, a.boolean("showSidebarToggle"));
               });
  // Both flags are booleans passed by position, back before forward, so an exchange would go
  // unnoticed by the compiler.
  bind_handler(catalog, "set_desktop_navigation_state",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return set_desktop_navigation_state(app, a.boolean("canGoBack"),
                                                     a.boolean("canGoForward"));
               });
  // `tooltip` may be missing or null and then arrives as an empty optional. When present, it was
  // already read into a DesktopToolbarTooltip, so no JSON is handled here.
  bind_handler(catalog, "set_desktop_toolbar_overlay",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return set_desktop_toolbar_overlay(app, a.boolean("expanded"),
                                                    a.optional_tooltip("tooltip"));
               });
  bind_handler(catalog, "open_trusted_external_url",
               [](App& app, const InvokeCaller&, const CommandArgs& a) {
                 return open_trusted_external_url(app, a.text("url"));
               });
  // Answers at once with the state as it stands, whereas checking and installing are tasks. All
  // three build their JSON through updates::to_json.
  bind_handler(
      catalog, "get_desktop_update_state", [](App& app, const InvokeCaller&, const CommandArgs&) {
        return InvokeReply::json(updates::to_json(updates::current_desktop_update_state(app)));
      });
  // The awaited result is not yet a reply, so the handler is a coroutine that converts it
  // afterwards, instead of returning the task directly as the Zotero status handler does. A
  // failure becomes an error reply with the updater's own text.
  bind_handler(catalog, "check_desktop_update",
               TaskCommandHandler(
                   [](App& app, const InvokeCaller&, const CommandArgs&) -> Task<InvokeReply> {
                     auto result = co_await updates::check_desktop_update(app);
                     if (!result) co_return InvokeReply::error(std::move(result).error());
                     co_return InvokeReply::json(updates::to_json(*result));
                   }));
  bind_handler(catalog, "install_desktop_update",
               TaskCommandHandler(
                   [](App& app, const InvokeCaller&, const CommandArgs&) -> Task<InvokeReply> {
                     // Only `app` is used here, and by reference, so it must outlive the wait for
                     // the installation.
                     auto result = co_await updates::install_desktop_update(app);
                     if (!result) co_return InvokeReply::error(std::move(result).error());
                     co_return InvokeReply::json(updates::to_json(*result));
                   }));
}

}  // namespace tavrin::desktop_shell
