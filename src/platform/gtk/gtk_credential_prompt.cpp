/*
 * Shows a modal sign-in dialog and reports the outcome through a callback, without blocking. The
 * callback and the input widgets sit in a record attached to the dialog, which the signal handlers
 * and the returned handle all reach through the dialog itself. A response or an outside
 * destruction reports an outcome, while closing through the handle reports nothing. Each of these
 * paths empties the stored callback before going on, so it runs at most once.
 */
#include "platform/gtk/gtk_credential_prompt.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace tavrin::platform::gtk {
namespace {

// The accessory area under the texts, in pixels from its top left corner.
constexpr int kAccessoryWidth = 360;
// The rows are placed by hand and must fit this height without overlapping: with the sizes below,
// the account spans 4 to 30, the password 40 to 66 and the checkbox 74 to 98.
constexpr int kAccessoryHeight = 100;
constexpr int kFieldHeight = 26;
constexpr int kAccountTop = 4;
constexpr int kPasswordTop = 40;
constexpr int kRememberTop = 74;
constexpr int kRememberWidth = 180;
constexpr int kRememberHeight = 24;

// Lives as long as the dialog and is freed with it.
struct OpenPrompt {
  // Empty once the outcome has been reported or the prompt was closed by its handle; on_destroy
  // relies on that.
  std::function<void(std::optional<CredentialPromptAnswer>)> done;
  GtkEntry* account = nullptr;
  GtkEntry* password = nullptr;
  GtkToggleButton* remember = nullptr;
};

OpenPrompt* open_prompt_of(GtkWidget* dialog) {
  return static_cast<OpenPrompt*>(g_object_get_data(G_OBJECT(dialog), "tavrin-prompt"));
}

// Emptying the stored callback first keeps on_destroy, which runs inside gtk_widget_destroy, from
// reporting a cancellation as well. The callback comes last, when the dialog is already gone, so
// it may drop the handle or show another prompt.
void finish(GtkWidget* dialog, std::optional<CredentialPromptAnswer> answer) {
  OpenPrompt* prompt = open_prompt_of(dialog);
  auto done = prompt ? std::move(prompt->done) : nullptr;
  if (prompt) prompt->done = nullptr;
  gtk_widget_destroy(dialog);
  if (done) done(std::move(answer));
}

// Anything but OK counts as a cancellation, including Escape and the window's close button. The
// answer is read here, while the entries still exist, because finish destroys them before calling
// back.
void on_response(GtkDialog* dialog, gint response, gpointer) {
  OpenPrompt* prompt = open_prompt_of(GTK_WIDGET(dialog));
  if (!prompt || response != GTK_RESPONSE_OK) return finish(GTK_WIDGET(dialog), std::nullopt);
  finish(GTK_WIDGET(dialog), CredentialPromptAnswer{
                                 .account = gtk_entry_get_text(prompt->account),
                                 .password = gtk_entry_get_text(prompt->password),
                                 .remember = gtk_toggle_button_get_active(prompt->remember) != 0,
                             });
}

// Destroyed by anything else than an answer (its parent went away): the user did not sign in.
void on_destroy(GtkWidget* dialog, gpointer) {
  OpenPrompt* prompt = open_prompt_of(dialog);
  if (!prompt || !prompt->done) return;
  auto done = std::move(prompt->done);
  prompt->done = nullptr;
  done(std::nullopt);
}

// Owns the dialog from the caller's side: dropping the handle closes the prompt. GTK may destroy
// the dialog earlier, and the weak pointer then sets dialog_ to null. The address of dialog_ is
// registered for that, so the object must not be copied.
class Handle final : public CredentialPromptHandle {
 public:
  explicit Handle(GtkWidget* dialog) : dialog_(dialog) {
    g_object_add_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
  }
  ~Handle() override { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void close() override {
    if (!dialog_) return;
    GtkWidget* dialog = dialog_;
    // Unregistered before dialog_ is cleared, so GObject no longer holds this handle's address.
    // The null then makes a second close, such as the one from the destructor, do nothing.
    g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog_));
    dialog_ = nullptr;
    // Silences on_destroy: whoever closes the prompt knows it is over and gets no callback.
    if (OpenPrompt* prompt = open_prompt_of(dialog)) prompt->done = nullptr;
    gtk_widget_destroy(dialog);
  }

 private:
  GtkWidget* dialog_;
};

GtkEntry* field(const std::string& placeholder, const std::string& text, bool secret) {
  GtkEntry* entry = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_placeholder_text(entry, placeholder.c_str());
  gtk_entry_set_text(entry, text.c_str());
  if (secret) {
    gtk_entry_set_visibility(entry, FALSE);
    gtk_entry_set_input_purpose(entry, GTK_INPUT_PURPOSE_PASSWORD);
  }
  // Enter in either field triggers the default response, which show sets to OK.
  gtk_entry_set_activates_default(entry, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(entry), kAccessoryWidth, kFieldHeight);
  return entry;
}

}  // namespace

// On failure the callback is not called. On success the caller must keep the handle for as long as
// the prompt should stay open.
Result<std::unique_ptr<CredentialPromptHandle>> GtkCredentialPrompt::show(
    const CredentialPromptRequest& request,
    std::function<void(std::optional<CredentialPromptAnswer>)> done) {
  if (!app_.is_main_thread())
    return unexpected(std::string("the credential prompt is shown on the main thread only"));
  // A hidden window (the settings window before its page has loaded) makes no parent.
  ::GtkWindow* parent = nullptr;
  // An unknown label, a window of another type or a failed visibility query also leaves the parent
  // null; the dialog is then centred on the screen.
  if (auto window = std::dynamic_pointer_cast<GtkShellWindow>(app_.window(request.parent_window));
      window && window->is_visible().value_or(false))
    parent = window->native();

  // Passed through "%s" because GTK takes a printf format here, and a percent sign in the message
  // would otherwise be interpreted.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           request.informative.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.message.c_str());
  if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.sign_in_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto owned = std::make_unique<OpenPrompt>(OpenPrompt{std::move(done)});
  OpenPrompt* prompt = owned.get();
  // Attached before the signals are connected, since both handlers look it up on the dialog. The
  // dialog frees it when it is finalized, so the raw pointer stays usable for the rest of this
  // method.
  g_object_set_data_full(G_OBJECT(dialog), "tavrin-prompt", owned.release(), [](gpointer data) {
    std::unique_ptr<OpenPrompt>(static_cast<OpenPrompt*>(data));
  });
  prompt->account = field(request.account_placeholder, request.account, false);
  prompt->password = field(request.password_placeholder, "", true);
  GtkWidget* remember = gtk_check_button_new_with_label(request.remember_title.c_str());
  prompt->remember = GTK_TOGGLE_BUTTON(remember);
  gtk_toggle_button_set_active(prompt->remember, request.remember);
  gtk_widget_set_size_request(remember, kRememberWidth, kRememberHeight);

  GtkWidget* accessory = gtk_fixed_new();
  gtk_widget_set_size_request(accessory, kAccessoryWidth, kAccessoryHeight);
  gtk_fixed_put(GTK_FIXED(accessory), GTK_WIDGET(prompt->account), 0, kAccountTop);
  gtk_fixed_put(GTK_FIXED(accessory), GTK_WIDGET(prompt->password), 0, kPasswordTop);
  gtk_fixed_put(GTK_FIXED(accessory), remember, 0, kRememberTop);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_box_pack_end(GTK_BOX(area), accessory, FALSE, FALSE, 0);

  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_widget_show_all(dialog);
  // The account first; with the account known, its password.
  gtk_widget_grab_focus(GTK_WIDGET(request.account.empty() ? prompt->account : prompt->password));
  return std::unique_ptr<CredentialPromptHandle>(std::make_unique<Handle>(dialog));
}

}  // namespace tavrin::platform::gtk
