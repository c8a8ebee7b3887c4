/*
 * Runs file panels for callers that wait on another thread, and modal error messages on the main
 * thread. A panel call packs its options into a Panel, posts it to the main loop and sleeps on a
 * future until the response callback sets the promise. The Pending that holds the promise moves
 * from run_panel through the posted task into the signal's data pointer, and on_response frees it.
 * Messages run a nested loop instead, and carry a mark by which end_open_messages finds them.
 */
#include "platform/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::platform::gtk {
namespace {

// Marks the dialogs of show_message, which a quit ends.
constexpr const char* kMessageMark = "tavrin-message";

using Answer = std::optional<std::vector<ChosenLocation>>;

// The pick methods fill this by position, so a change in field order must be carried into their
// braces.
struct Panel {
  GtkFileChooserAction action;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string proposed_name;
};

// "pdf" becomes "*.[pP][dD][fF]", so the filter matches the extension in any letter case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Characters without case stay bare: "mp4" becomes "*.[mM][pP]4". Bytes outside ASCII come
    // back unchanged from both calls, so a UTF-8 extension passes through intact.
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

std::vector<ChosenLocation> chosen_of(GtkFileChooser* chooser) {
  std::vector<ChosenLocation> chosen;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    GFile* file = G_FILE(it->data);
    // A file with no local path, such as one on an unmounted remote share, gives null here and
    // goes on as a URL.
    if (char* path = g_file_get_path(file)) {
      chosen.push_back(ChosenLocation::from_path(path));
      g_free(path);
    } else {
      char* uri = g_file_get_uri(file);
      chosen.push_back(ChosenLocation::from_url(uri ? uri : ""));
      g_free(uri);
    }
  }
  // The list and a reference to each file in it belong to the caller, so both are released.
  g_slist_free_full(files, g_object_unref);
  return chosen;
}

struct Pending {
  std::promise<Answer> answer;
  GtkFileChooserNative* dialog = nullptr;
};

// Takes back the Pending that show() released into the signal connection, so it may run only once
// per dialog. Any response but accept counts as a cancel and answers with an empty optional.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    pending->answer.set_value(chosen_of(GTK_FILE_CHOOSER(dialog)));
  } else {
    pending->answer.set_value(std::nullopt);
  }
  // Drops the reference that kept the dialog alive while it was on screen. The chosen files have
  // been read by now, which needs a live dialog.
  g_object_unref(pending->dialog);
}

// Main thread: shows the panel and returns; the response callback answers later.
void show(const Panel& panel, std::unique_ptr<Pending> pending) {
  const char* accept = panel.action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, panel.action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, panel.multiple);
  if (panel.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, panel.proposed_name.c_str());
  }
  for (const auto& filter : panel.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  // Must come before release() below, after which this function no longer owns the Pending.
  pending->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Result<Answer> run_panel(App& app, Panel panel) {
  // Waiting here would block the very loop that has to show the panel and deliver its response, so
  // the call would never return.
  if (app.is_main_thread()) {
    return unexpected(std::string("a panel cannot be awaited on the main thread"));
  }
  auto pending = std::make_unique<Pending>();
  auto future = pending->answer.get_future();
  // A lambda that captured the unique_ptr itself could not be copied. Copies of this one share a
  // single Pending, which show() moves out.
  auto shared = std::make_shared<std::unique_ptr<Pending>>(std::move(pending));
  app.post_to_main([panel = std::move(panel), shared] { show(panel, std::move(*shared)); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The main loop dropped the panel (the program is ending).
    return unexpected(std::string("the panel was closed without an answer"));
  }
}

// Keeps failure apart from cancelling: an error passes through, while a cancelled panel and an
// empty list both become an empty optional.
Result<std::optional<ChosenLocation>> first_of(Result<Answer> answer) {
  if (!answer) return unexpected(std::move(answer).error());
  if (!*answer || (*answer)->empty()) return std::optional<ChosenLocation>();
  return std::optional<ChosenLocation>(std::move((*answer)->front()));
}

}  // namespace

Result<std::optional<std::vector<ChosenLocation>>> GtkDialogs::pick_files(
    const PickFilesRequest& request) {
  return run_panel(app_, {GTK_FILE_CHOOSER_ACTION_OPEN, true, request.filters, {}});
}

Result<std::optional<ChosenLocation>> GtkDialogs::pick_folder(const PickFolderRequest& request) {
  return first_of(
      run_panel(app_, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, request.filters, {}}));
}

Result<std::optional<ChosenLocation>> GtkDialogs::pick_save_target(const SaveRequest& request) {
  return first_of(
      run_panel(app_, {GTK_FILE_CHOOSER_ACTION_SAVE, false, {}, request.proposed_name}));
}

// Blocks until the message is closed, but other main-loop work goes on inside the nested loop, so
// program state may have changed on return.
Status GtkDialogs::show_message(const MessageRequest& request) {
  if (!app_.is_main_thread()) {
    return unexpected(std::string("a message is shown on the main thread only"));
  }
  if (auto* gtk = dynamic_cast<GtkApp*>(&app_); gtk && gtk->exiting())
    return unexpected(std::string("the program is quitting"));
  ::GtkWindow* parent = nullptr;
  if (!request.window_label.empty())
    if (auto* window = dynamic_cast<GtkShellWindow*>(app_.window(request.window_label).get()))
      parent = window->native();
  // Without a parent it may come before any window of the program exists.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", request.headline.c_str());
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.headline.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.close_label.c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  // Only a non-null value matters for the mark; the dialog's own address serves, and nothing is
  // freed with it.
  g_object_set_data(G_OBJECT(dialog), kMessageMark, dialog);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // end_open_messages sends NONE. The button gives CLOSE and the window's own close control gives
  // DELETE_EVENT, and both count as success.
  if (response == GTK_RESPONSE_NONE)
    return unexpected(std::string("the message was closed as the program quit"));
  return {};
}

// A response only makes gtk_dialog_run return; show_message then destroys its dialog. That happens
// after this function has unwound, so the list stays valid during the walk.
void end_open_messages() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next)
    if (GTK_IS_DIALOG(it->data) && g_object_get_data(G_OBJECT(it->data), kMessageMark))
      gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_NONE);
  // Frees the list alone: its widgets are borrowed, unlike the files in chosen_of.
  g_list_free(toplevels);
}

}  // namespace tavrin::platform::gtk
