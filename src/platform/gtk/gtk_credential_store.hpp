#pragma once
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/http_auth.hpp"

#include <gio/gio.h>

namespace tavrin::platform::gtk {

// Credentials in the desktop's Secret Service through libsecret, one item per protection space.
// Every call is asynchronous on the main loop; a locked collection is unlocked through the
// service's own prompt.
class GtkCredentialStore final : public CredentialStore {
 public:
  GtkCredentialStore();
  ~GtkCredentialStore() override;
  GtkCredentialStore(const GtkCredentialStore&) = delete;
  GtkCredentialStore& operator=(const GtkCredentialStore&) = delete;

  void lookup(const AuthProtectionSpace& space,
              std::function<void(Result<std::optional<AuthCredential>>)> done) override;
  void store(const AuthProtectionSpace& space, const std::string& user, const std::string& password,
             std::function<void(Status)> done) override;
  void remove(const AuthProtectionSpace& space, std::function<void(Status)> done) override;

 private:
  // Calls still under way when the store goes away end without calling back.
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace tavrin::platform::gtk
