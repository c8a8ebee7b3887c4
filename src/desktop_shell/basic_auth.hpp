#pragma once
// HTTP Basic Auth for the internal test host: the stored credential, or the user's account and
// password from a native prompt, for the web views that have it installed. Main thread only.
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/http_auth.hpp"

namespace tavrin::desktop_shell {

inline constexpr std::string_view kBasicAuthMessage = "访问 Tavrin 内部版";
inline constexpr std::string_view kBasicAuthFirstInformative = "请输入内部地址的访问账号和密码。";
inline constexpr std::string_view kBasicAuthRetryInformative = "账号或密码错误，请重新输入。";

// The internal channel, the internal test host in any ASCII letter case, and HTTP Basic.
bool should_handle_basic_auth(std::string_view channel, std::string_view host,
                              platform::AuthScheme method);

enum class BasicAuthRoute {
  EngineDefault,      // the web view handles the challenge as it would by default
  WithoutCredential,  // plain http: the password would cross the network in the clear
  SignIn,             // the stored credential or the prompt
};
BasicAuthRoute route_authentication_challenge(std::string_view channel,
                                              const platform::AuthChallenge& challenge,
                                              bool on_main_thread);

// Connects the handler to the web view once; a second call answers success and does nothing.
platform::Status install_for_webview(platform::App& app, platform::WebView* webview);

// The handler: answers whether it took the challenge (otherwise the engine's default handling).
bool handle_authentication_challenge(platform::App& app, platform::WebView& webview,
                                     const platform::AuthChallenge& challenge,
                                     std::shared_ptr<platform::AuthResponder> responder);

// The standard-error lines of one web view's bootstrap.
struct BasicAuthBootstrapMessages {
  std::string_view unreachable;     // the web view could not be reached
  std::string_view install_failed;  // followed by install_for_webview's error
};
inline constexpr BasicAuthBootstrapMessages kContentBasicAuthBootstrap{
    "[Tavrin Desktop] failed to access the internal WebView: ",
    "[Tavrin Desktop] failed to enable internal Basic Auth: ",
};
inline constexpr BasicAuthBootstrapMessages kUtilityBasicAuthBootstrap{
    "[Tavrin Desktop] failed to access the utility WebView for Basic Auth: ",
    "[Tavrin Desktop] failed to enable internal Basic Auth for utility window: ",
};

// Main thread, from a bootstrap: installs the handler on the web view, then loads `url` (a
// navigation failure is ignored). Failures are written to standard error.
void install_basic_auth_and_load(platform::App& app,
                                 const std::weak_ptr<platform::WebView>& webview,
                                 const std::string& label, const std::string& url,
                                 const BasicAuthBootstrapMessages& messages);

}  // namespace tavrin::desktop_shell
