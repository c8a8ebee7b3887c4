/*
 * Turns a WebKit authentication request into a challenge for a hook, paired with a responder that
 * can answer at once or later. A request that the hook refuses is disowned and left to the engine.
 * The responder settles once, through an answer, the engine's withdrawal or disowning, and later
 * answers are ignored. Whoever accepts a challenge must keep the responder until it is answered,
 * since dropping the last reference cancels the request.
 */
#include "platform/gtk/gtk_http_auth.hpp"

#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"

namespace tavrin::platform::gtk {
namespace {

AuthScheme scheme_of(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
      return AuthScheme::Default;
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
      return AuthScheme::HttpBasic;
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
      return AuthScheme::HttpDigest;
    case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM:
      return AuthScheme::HtmlForm;
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
      return AuthScheme::Ntlm;
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
      return AuthScheme::Negotiate;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
      return AuthScheme::ClientCertificate;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      return AuthScheme::ClientCertificatePin;
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
      return AuthScheme::ServerTrust;
    // A scheme not listed above, such as one added by a newer WebKitGTK, still reaches the hook,
    // as Unknown.
    default:
      return AuthScheme::Unknown;
  }
}

// Answers the request once. The engine withdraws a request by cancelling it (a new load, the web
// view going away), which it announces with "cancelled"; our own cancel announces the same and
// is told apart because the responder has finished by then.
class GtkAuthResponder final : public AuthResponder,
                               public std::enable_shared_from_this<GtkAuthResponder> {
 public:
  // Holds its own reference to the request, because the answer may come long after the engine's
  // signal has returned.
  explicit GtkAuthResponder(WebKitAuthenticationRequest* request)
      : request_(GObjectPtr<WebKitAuthenticationRequest>::retain(request)) {
    // The handler gets a bare pointer to this object, so each way of settling disconnects it, and
    // the destructor does so at the latest.
    cancelled_ = g_signal_connect(request, "cancelled", G_CALLBACK(on_cancelled), this);
  }
  // cancel() disconnects the signal before it calls the engine. Otherwise "cancelled" would enter
  // on_cancelled during destruction, where shared_from_this() throws.
  ~GtkAuthResponder() override {
    // Dropped without an answer: the engine still needs one.
    if (!finished_) cancel();
    disconnect();
  }
  GtkAuthResponder(const GtkAuthResponder&) = delete;
  GtkAuthResponder& operator=(const GtkAuthResponder&) = delete;

  void use_credential(const std::string& user, const std::string& password) override {
    if (!begin_answer()) return;
    WebKitCredential* credential = webkit_credential_new(user.c_str(), password.c_str(),
                                                         WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request_.get(), credential);
    webkit_credential_free(credential);
  }
  void continue_without_credential() override {
    // A null credential tells the engine to carry on without one, whereas cancel() ends the
    // authentication.
    if (begin_answer()) webkit_authentication_request_authenticate(request_.get(), nullptr);
  }
  void cancel() override {
    if (begin_answer()) webkit_authentication_request_cancel(request_.get());
  }
  // A callback added after the withdrawal runs at once, inside this call. One added after an
  // answer is dropped, since a withdrawal can no longer happen.
  void on_withdrawn(std::function<void()> callback) override {
    if (withdrawn_) {
      callback();
    } else if (!finished_) {
      on_withdrawn_.push_back(std::move(callback));
    }
  }
  bool finished() const override { return finished_; }

  // The hook left the request to the engine: never answer it.
  void disown() {
    // Set before the last reference goes, or the destructor would cancel a request that the engine
    // is still handling.
    finished_ = true;
    disconnect();
  }

 private:
  // The gate for all three answers: the first caller gets true and may call the engine, later ones
  // get false. State is settled before the engine is called, so a signal it emits in turn finds
  // nothing to do.
  bool begin_answer() {
    if (finished_) return false;
    finished_ = true;
    disconnect();
    // Also frees what the callbacks captured; one that holds this responder would otherwise keep
    // it alive in a cycle.
    on_withdrawn_.clear();
    return true;
  }
  void disconnect() {
    // The id is zeroed as it is used, so a second call does nothing instead of disconnecting an
    // unknown handler.
    if (cancelled_) g_signal_handler_disconnect(request_.get(), std::exchange(cancelled_, 0));
  }
  static void on_cancelled(WebKitAuthenticationRequest*, gpointer data) {
    auto* self = static_cast<GtkAuthResponder*>(data);
    if (self->finished_) return;
    // The callbacks may drop the last other reference to this responder.
    auto keep = self->shared_from_this();
    self->finished_ = true;
    self->withdrawn_ = true;
    self->disconnect();
    // Moved out first, so a callback that registers another does not grow the vector being walked;
    // with withdrawn_ set, the new one runs immediately.
    auto callbacks = std::move(self->on_withdrawn_);
    for (auto& callback : callbacks) callback();
  }

  GObjectPtr<WebKitAuthenticationRequest> request_;
  gulong cancelled_ = 0;
  bool finished_ = false;
  // Implies finished_. When finished_ is set alone, the request was answered or disowned.
  bool withdrawn_ = false;
  std::vector<std::function<void()>> on_withdrawn_;
};

}  // namespace

// Copies every string, so the challenge does not depend on the request's lifetime. A field for
// which the engine returns null keeps its default.
AuthChallenge challenge_of(WebKitAuthenticationRequest* request) {
  AuthChallenge challenge;
  AuthProtectionSpace& space = challenge.space;
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    if (const char* protocol = webkit_security_origin_get_protocol(origin))
      space.protocol = protocol;
    // The protocol string belongs to the origin, so it is copied before this reference goes.
    webkit_security_origin_unref(origin);
  }
  if (const char* host = webkit_authentication_request_get_host(request)) space.host = host;
  space.port = static_cast<std::uint16_t>(webkit_authentication_request_get_port(request));
  if (const char* realm = webkit_authentication_request_get_realm(request)) space.realm = realm;
  space.scheme = scheme_of(webkit_authentication_request_get_scheme(request));
  space.for_proxy = webkit_authentication_request_is_for_proxy(request);
  challenge.is_retry = webkit_authentication_request_is_retry(request);
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    AuthCredential credential;
    if (const char* user = webkit_credential_get_username(proposed)) credential.user = user;
    if (webkit_credential_has_password(proposed)) {
      const char* password = webkit_credential_get_password(proposed);
      // A std::string cannot be built from null, so a password reported as present but returned as
      // null becomes empty.
      credential.password = password ? password : "";
    }
    challenge.proposed = std::move(credential);
    webkit_credential_free(proposed);
  }
  return challenge;
}

// Returning true commits the hook to the responder. If it returns true without having kept or used
// it, the request is cancelled when this function returns.
bool offer_auth_request(WebView& webview, const AuthChallengeHook& hook,
                        WebKitAuthenticationRequest* request) {
  auto responder = std::make_shared<GtkAuthResponder>(request);
  if (hook(webview, challenge_of(request), responder)) return true;
  // The hook may have kept a copy of the responder; from here on its answers have no effect.
  responder->disown();
  return false;
}

}  // namespace tavrin::platform::gtk
