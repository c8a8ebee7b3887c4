#pragma once
#include "platform/http_auth.hpp"

namespace tavrin::platform::gtk {

class GtkApp;

// The credential prompt as a modal GTK dialog on the window it belongs to, answered from its
// response signal (no nested main loop).
class GtkCredentialPrompt final : public CredentialPrompt {
 public:
  explicit GtkCredentialPrompt(GtkApp& app) : app_(app) {}
  Result<std::unique_ptr<CredentialPromptHandle>> show(
      const CredentialPromptRequest& request,
      std::function<void(std::optional<CredentialPromptAnswer>)> done) override;

 private:
  GtkApp& app_;
};

}  // namespace tavrin::platform::gtk
