#pragma once
// The engine's authentication requests as the shell's challenges and responders.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/http_auth.hpp"

namespace tavrin::platform::gtk {

AuthChallenge challenge_of(WebKitAuthenticationRequest* request);

// Hands `request` to `hook`; answers whether the hook took it (otherwise the engine's default
// handling goes on).
bool offer_auth_request(WebView& webview, const AuthChallengeHook& hook,
                        WebKitAuthenticationRequest* request);

}  // namespace tavrin::platform::gtk
