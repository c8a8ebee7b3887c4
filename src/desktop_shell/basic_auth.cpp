/*
 * Answers HTTP Basic challenges from the internal test host for the web views that have the
 * handler installed. A bootstrap installs the hook and then loads the page; each challenge the
 * hook receives is sorted into a route, which leaves it to the engine, continues without a
 * credential or starts the sign-in. The responder travels with the challenge, and whoever takes
 * the challenge has to answer through it.
 */
#include "desktop_shell/basic_auth.hpp"

#include <cstdio>

#include "desktop_shell/basic_auth_sign_in.hpp"
#include "desktop_shell/channel.hpp"
#include "support/text.hpp"

namespace tavrin::desktop_shell {

// All three conditions must hold, so on other channels, other hosts or other schemes the web view
// keeps its usual behaviour.
bool should_handle_basic_auth(std::string_view channel, std::string_view host,
                              platform::AuthScheme method) {
  return channel == "internal" &&
         support::equals_ignoring_ascii_case(host, host_settings().internal_test_host) &&
         method == platform::AuthScheme::HttpBasic;
}

// The order of the checks counts: the protocol is looked at only for challenges that are ours.
// Plain http on the test host gives WithoutCredential, while plain http on another host stays
// EngineDefault.
BasicAuthRoute route_authentication_challenge(std::string_view channel,
                                              const platform::AuthChallenge& challenge,
                                              bool on_main_thread) {
  // The sign-in belongs to the main thread, so a challenge arriving elsewhere is left to the
  // engine.
  if (!on_main_thread) return BasicAuthRoute::EngineDefault;
  if (!should_handle_basic_auth(channel, challenge.space.host, challenge.space.scheme))
    return BasicAuthRoute::EngineDefault;
  if (!support::equals_ignoring_ascii_case(challenge.space.protocol, "https"))
    return BasicAuthRoute::WithoutCredential;
  return BasicAuthRoute::SignIn;
}

// False means the responder was not used and the engine must deal with the challenge. True means
// it was answered here or handed to the sign-in, so the caller must not answer it again.
bool handle_authentication_challenge(platform::App& app, platform::WebView& webview,
                                     const platform::AuthChallenge& challenge,
                                     std::shared_ptr<platform::AuthResponder> responder) {
  switch (route_authentication_challenge(configured_channel(), challenge, app.is_main_thread())) {
    case BasicAuthRoute::EngineDefault:
      return false;
    case BasicAuthRoute::WithoutCredential:
      responder->continue_without_credential();
      return true;
    case BasicAuthRoute::SignIn:
      break;
  }
  // One protection space whatever the letter case the host came in.
  platform::AuthChallenge normalized = challenge;
  // Works on a copy because the challenge is const. With the case folded, "HTTPS" on "A.Test" and
  // "https" on "a.test" reach the sign-in as the same space; the other fields pass unchanged.
  normalized.space.protocol = support::ascii_lowercase(challenge.space.protocol);
  normalized.space.host = support::ascii_lowercase(challenge.space.host);
  start_basic_auth_sign_in(app, webview, normalized, std::move(responder));
  return true;
}

// A null pointer and a web view that is no longer alive are told apart in the error text; both are
// refused before the hook is touched.
platform::Status install_for_webview(platform::App& app, platform::WebView* webview) {
  if (!webview) return platform::unexpected(std::string("WKWebView is unavailable"));
  if (!webview->alive())
    return platform::unexpected(std::string("WKWebView navigation delegate is unavailable"));
  // The hook keeps a reference to the app, not a copy, so the app must outlive the web view's use
  // of it.
  auto installed = webview->install_auth_challenge_hook(
      [&app](platform::WebView& view, const platform::AuthChallenge& challenge,
             std::shared_ptr<platform::AuthResponder> responder) {
        return handle_authentication_challenge(app, view, challenge, std::move(responder));
      });
  if (!installed)
    return platform::unexpected(std::string("failed to install the macOS Basic Auth handler"));
  return {};
}

void install_basic_auth_and_load(platform::App& app,
                                 const std::weak_ptr<platform::WebView>& webview,
                                 const std::string& label, const std::string& url,
                                 const BasicAuthBootstrapMessages& messages) {
  // The lock holds the web view for the rest of the function, so it cannot be destroyed between
  // the install and the load.
  auto view = webview.lock();
  if (!view || !view->alive()) {
    // The message is a string_view, which need not end in a NUL, so its length is passed as the
    // precision.
    std::fprintf(stderr, "%.*sthe web view \"%s\" is gone\n",
                 static_cast<int>(messages.unreachable.size()), messages.unreachable.data(),
                 label.c_str());
    return;
  }
  // Installed before the navigation so that the first challenge of this load already finds the
  // handler. A failed install is only reported and the page is loaded all the same, with
  // challenges left to the engine.
  if (auto installed = install_for_webview(app, view.get()); !installed) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(messages.install_failed.size()),
                 messages.install_failed.data(), installed.error().c_str());
  }
  (void)view->navigate(url);
}

}  // namespace tavrin::desktop_shell
