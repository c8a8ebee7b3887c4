#pragma once
// HTTP authentication: the challenges a web view's loads meet, the prompt that asks the user for
// an account and password, and the desktop's credential store. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace tavrin::platform {

class WebView;

enum class AuthScheme {
  Default,
  HttpBasic,
  HttpDigest,
  HtmlForm,
  Ntlm,
  Negotiate,
  ClientCertificate,
  ClientCertificatePin,
  ServerTrust,
  Unknown,
};

// Where a challenge comes from: the protocol of the challenged URL, its host and port, the realm
// the server names and the scheme it asks for.
struct AuthProtectionSpace {
  std::string protocol;
  std::string host;
  std::uint16_t port = 0;
  std::string realm;
  AuthScheme scheme = AuthScheme::Unknown;
  bool for_proxy = false;
};

struct AuthCredential {
  std::string user;
  std::optional<std::string> password;  // none: a credential that holds no password
};

struct AuthChallenge {
  AuthProtectionSpace space;
  bool is_retry = false;  // the previous answer for this load was rejected
  std::optional<AuthCredential> proposed;
};

// The one answer to one challenge. The first answer counts; later ones do nothing. A responder
// dropped without an answer cancels the challenge, so the engine always gets exactly one.
class AuthResponder {
 public:
  virtual ~AuthResponder() = default;
  // The credential lasts for the rest of the run; remembering it beyond is the store's job.
  virtual void use_credential(const std::string& user, const std::string& password) = 0;
  virtual void continue_without_credential() = 0;
  virtual void cancel() = 0;
  // Runs once when the engine gives the challenge up before it was answered (its load went
  // away); that ends the challenge as well. Runs at once if that has already happened.
  virtual void on_withdrawn(std::function<void()> callback) = 0;
  // Answered or withdrawn.
  virtual bool finished() const = 0;
};

// Answers whether the program takes the challenge; false leaves it to the engine's default
// handling, and the responder is then never used.
using AuthChallengeHook = std::function<bool(WebView& webview, const AuthChallenge& challenge,
                                             std::shared_ptr<AuthResponder> responder)>;

// What the credential prompt shows. Every text comes from the program, none from a page.
struct CredentialPromptRequest {
  std::string message;
  std::string informative;
  std::string account;  // filled in beforehand
  std::string account_placeholder;
  std::string password_placeholder;
  std::string remember_title;
  bool remember = true;
  std::string sign_in_label;  // the default button
  std::string cancel_label;
  std::string parent_window;  // label of the window the prompt belongs to
};

struct CredentialPromptAnswer {
  std::string account;
  std::string password;
  bool remember = true;
};

// An open prompt. Closing it dismisses the prompt without an answer.
class CredentialPromptHandle {
 public:
  virtual ~CredentialPromptHandle() = default;
  virtual void close() = 0;
};

// Registered as app state by the backend.
class CredentialPrompt {
 public:
  virtual ~CredentialPrompt() = default;
  // Shows the prompt and returns at once. `done` runs once, later, with the answer, or with none
  // when the user cancelled; never after the handle was closed or dropped.
  virtual Result<std::unique_ptr<CredentialPromptHandle>> show(
      const CredentialPromptRequest& request,
      std::function<void(std::optional<CredentialPromptAnswer>)> done) = 0;
};

// The desktop's credential store, keyed by protection space. Registered as app state by the
// backend. Callbacks run on the main thread, possibly before the call returns.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual void lookup(const AuthProtectionSpace& space,
                      std::function<void(Result<std::optional<AuthCredential>>)> done) = 0;
  virtual void store(const AuthProtectionSpace& space, const std::string& user,
                     const std::string& password, std::function<void(Status)> done) = 0;
  virtual void remove(const AuthProtectionSpace& space, std::function<void(Status)> done) = 0;
};

}  // namespace tavrin::platform
