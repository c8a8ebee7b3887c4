#pragma once
#include "platform/app.hpp"
#include "platform/dialogs.hpp"

namespace tavrin::platform::gtk {

// Native panels through GtkFileChooserNative. Each call posts the panel to the main loop, which
// answers in the panel's response callback; the calling (blocking-pool) thread waits for it.
// Messages are GTK message dialogs run on the main thread.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}
  Result<std::optional<std::vector<ChosenLocation>>> pick_files(
      const PickFilesRequest& request) override;
  Result<std::optional<ChosenLocation>> pick_folder(const PickFolderRequest& request) override;
  Result<std::optional<ChosenLocation>> pick_save_target(const SaveRequest& request) override;
  Status show_message(const MessageRequest& request) override;

 private:
  App& app_;
};

// Ends every message show_message runs, as the program quits: their nested loops would hold the
// quit until the user closed them.
void end_open_messages();

}  // namespace tavrin::platform::gtk
