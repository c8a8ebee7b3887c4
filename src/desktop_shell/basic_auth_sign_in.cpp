/*
 * Settles one Basic Auth challenge through a chain of callbacks: look in the credential store,
 * answer from it on a first attempt, or on a retry drop the stored entry and ask the user. Store
 * and prompt callbacks hold a shared_ptr to the SignIn, so a pending step keeps it alive without
 * an outside owner. The engine may withdraw the challenge between steps, so each continuation
 * checks responder_->finished() before it goes on. Successive challenges are linked only by the
 * store and by the app-wide map of last accounts.
 */
#include "desktop_shell/basic_auth_sign_in.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "desktop_shell/basic_auth.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::AuthCredential;
using platform::AuthProtectionSpace;
using platform::CredentialPromptAnswer;

// The account last answered for each protection space in this run. The engine proposes a
// credential only from its own store, so on a retry this is the credential it just rejected.
struct BasicAuthAccounts {
  std::map<std::string, std::string> last_user;

  static std::string key(const AuthProtectionSpace& space) {
    return space.protocol + "://" + space.host + ":" + std::to_string(space.port) + " " +
           space.realm;
  }
};

// Creates the map on first use. The reference relies on the app keeping the managed object alive.
BasicAuthAccounts& accounts(platform::App& app) {
  if (auto found = app.state<BasicAuthAccounts>()) return *found;
  app.manage(std::make_shared<BasicAuthAccounts>());
  return *app.state<BasicAuthAccounts>();
}

void report(const char* what, const std::string& error) {
  std::fprintf(stderr, "[Tavrin Desktop] %s: %s\n", what, error.c_str());
}

class SignIn : public std::enable_shared_from_this<SignIn> {
 public:
  SignIn(platform::App& app, std::string window, platform::AuthChallenge challenge,
         std::shared_ptr<platform::AuthResponder> responder)
      : app_(app),
        window_(std::move(window)),
        challenge_(std::move(challenge)),
        responder_(std::move(responder)),
        store_(app.state<platform::CredentialStore>()) {}

  void start() {
    // The SignIn owns the responder, so a strong capture in the responder's own callback would
    // form an ownership cycle.
    std::weak_ptr<SignIn> weak = weak_from_this();
    responder_->on_withdrawn([weak] {
      if (auto self = weak.lock()) self->prompt_.reset();
    });
    // The challenge may already be over by now, and then the store need not be asked.
    if (responder_->finished()) return;
    if (!store_) return prompt();
    store_->lookup(challenge_.space, [self = shared_from_this()](
                                         platform::Result<std::optional<AuthCredential>> found) {
      self->on_lookup(std::move(found));
    });
  }

 private:
  const AuthProtectionSpace& space() const { return challenge_.space; }

  // A store that cannot be read counts as holding nothing, and so does a credential without a
  // password.
  void on_lookup(platform::Result<std::optional<AuthCredential>> found) {
    if (responder_->finished()) return;
    std::optional<AuthCredential> stored;
    // Three things must hold in this order: the lookup succeeded, it found an entry, and the entry
    // has a password.
    if (found && *found && (*found)->password) stored = std::move(**found);
    if (stored && !challenge_.is_retry) return answer(stored->user, *stored->password);
    if (!stored) return prompt();
    // The prompt waits for the removal to end, whether or not it worked. Otherwise a late removal
    // could delete the credential that the user has just entered and saved.
    store_->remove(space(), [self = shared_from_this()](platform::Status removed) {
      if (!removed)
        report("failed to forget the rejected internal Basic Auth credential", removed.error());
      self->prompt();
    });
  }

  // Picks the name to prefill: the engine's proposal first, nothing on a first attempt, else the
  // account last answered for this space. If "lin" was just rejected and nothing is proposed, the
  // retry shows "lin".
  std::string proposed_account() {
    if (challenge_.proposed) return challenge_.proposed->user;
    if (!challenge_.is_retry) return {};
    auto& last = accounts(app_).last_user;
    auto it = last.find(BasicAuthAccounts::key(space()));
    return it == last.end() ? std::string() : it->second;
  }

  void prompt() {
    if (responder_->finished()) return;
    auto prompt = app_.state<platform::CredentialPrompt>();
    if (!prompt) {
      report("failed to show the internal Basic Auth prompt", "no credential prompt");
      // The challenge still needs an answer when no prompt can be shown, so it is cancelled rather
      // than left pending.
      return responder_->cancel();
    }
    platform::CredentialPromptRequest request{
        .message = std::string(kBasicAuthMessage),
        .informative = std::string(challenge_.is_retry ? kBasicAuthRetryInformative
                                                       : kBasicAuthFirstInformative),
        .account = proposed_account(),
        .account_placeholder = "账号",
        .password_placeholder = "密码",
        .remember_title = "记住密码",
        .remember = true,
        .sign_in_label = "登录",
        .cancel_label = "取消",
        .parent_window = window_,
    };
    auto shown =
        prompt->show(request, [self = shared_from_this()](std::optional<CredentialPromptAnswer> a) {
          self->on_prompt_answer(std::move(a));
        });
    if (!shown) {
      report("failed to show the internal Basic Auth prompt", shown.error());
      return responder_->cancel();
    }
    // Keeps the prompt's handle so that a withdrawal can close it by resetting this member.
    prompt_ = std::move(*shown);
  }

  void on_prompt_answer(std::optional<CredentialPromptAnswer> given) {
    prompt_.reset();
    if (responder_->finished()) return;
    if (!given) return responder_->cancel();
    // Without a wish to remember, or without a store, nothing is written and the answer goes
    // straight out.
    if (!given->remember || !store_) return answer(given->account, given->password);
    // Stored before the answer, so that a rejection of it finds it and removes it again.
    store_->store(space(), given->account, given->password,
                  [self = shared_from_this(), user = given->account,
                   password = given->password](platform::Status stored) {
                    // A failed save is only reported; the user still signs in with what was typed.
                    if (!stored)
                      report("failed to remember the internal Basic Auth credential",
                             stored.error());
                    self->answer(user, password);
                  });
  }

  void answer(const std::string& user, const std::string& password) {
    if (responder_->finished()) return;
    // Recorded before the responder gets the credential, so the next challenge for this space can
    // already find the account.
    accounts(app_).last_user[BasicAuthAccounts::key(space())] = user;
    responder_->use_credential(user, password);
  }

  platform::App& app_;
  std::string window_;
  platform::AuthChallenge challenge_;
  std::shared_ptr<platform::AuthResponder> responder_;
  // Null when the app has no credential store; the sign-in then goes directly to the prompt.
  std::shared_ptr<platform::CredentialStore> store_;
  std::unique_ptr<platform::CredentialPromptHandle> prompt_;
};

}  // namespace

void start_basic_auth_sign_in(platform::App& app, const platform::WebView& webview,
                              const platform::AuthChallenge& challenge,
                              std::shared_ptr<platform::AuthResponder> responder) {
  // This temporary shared_ptr ends with the statement; from then on only pending callbacks own the
  // SignIn. It must be made as a shared object, because start() calls shared_from_this().
  std::make_shared<SignIn>(app, webview.window_label(), challenge, std::move(responder))->start();
}

}  // namespace tavrin::desktop_shell
