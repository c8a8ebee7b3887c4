#pragma once
// One Basic Auth sign-in: the stored credential when it has not been rejected, otherwise the
// prompt, whose answer may be remembered in the credential store.
#include <memory>

#include "platform/app.hpp"
#include "platform/http_auth.hpp"

namespace tavrin::desktop_shell {

// Starts the sign-in; the responder gets exactly one answer unless the engine withdraws the
// challenge first, which closes the prompt.
void start_basic_auth_sign_in(platform::App& app, const platform::WebView& webview,
                              const platform::AuthChallenge& challenge,
                              std::shared_ptr<platform::AuthResponder> responder);

}  // namespace tavrin::desktop_shell
