#pragma once
// In-memory stand-ins for HTTP authentication: a responder that records its answer, a prompt the
// test answers, and a credential store that can be made unavailable.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/http_auth.hpp"

namespace tavrin::platform::headless {

class HeadlessAuthResponder final : public AuthResponder {
 public:
  enum class Answer { UseCredential, WithoutCredential, Cancel };

  void use_credential(const std::string& user, const std::string& password) override;
  void continue_without_credential() override;
  void cancel() override;
  void on_withdrawn(std::function<void()> callback) override;
  bool finished() const override { return answer_.has_value() || withdrawn_; }

  // What the engine would do when the load goes away before an answer.
  void withdraw();
  std::optional<Answer> answer() const { return answer_; }
  const AuthCredential& credential() const { return credential_; }
  // Every answer the program tried, including the ones after the first.
  int answer_calls() const { return answer_calls_; }
  bool withdrawn() const { return withdrawn_; }

 private:
  void take(Answer answer);
  std::optional<Answer> answer_;
  AuthCredential credential_;
  int answer_calls_ = 0;
  bool withdrawn_ = false;
  std::vector<std::function<void()>> on_withdrawn_;
};

// Prompts stay open until the test answers or cancels them.
class HeadlessCredentialPrompt final : public CredentialPrompt {
 public:
  struct Shown {
    CredentialPromptRequest request;
    bool open = true;
  };

  Result<std::unique_ptr<CredentialPromptHandle>> show(
      const CredentialPromptRequest& request,
      std::function<void(std::optional<CredentialPromptAnswer>)> done) override;

  const std::vector<Shown>& shown() const { return state_->shown; }
  std::size_t open_count() const;
  // The user's answer in the latest open prompt: signing in, or (nothing) cancelling.
  void answer(std::optional<CredentialPromptAnswer> answer);
  // The next prompt fails to show with `error`.
  void fail_next(std::string error) { failure_ = std::move(error); }

 private:
  class Handle;
  // Shared with the handles, which may outlive the prompt.
  struct State {
    std::vector<Shown> shown;
    std::vector<std::function<void(std::optional<CredentialPromptAnswer>)>> done;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<std::string> failure_;
};

// Keyed like the real store: protocol, host, port, realm.
class HeadlessCredentialStore final : public CredentialStore {
 public:
  void lookup(const AuthProtectionSpace& space,
              std::function<void(Result<std::optional<AuthCredential>>)> done) override;
  void store(const AuthProtectionSpace& space, const std::string& user, const std::string& password,
             std::function<void(Status)> done) override;
  void remove(const AuthProtectionSpace& space, std::function<void(Status)> done) override;

  // Puts a credential in place, as an earlier run would have left it.
  void put(const AuthProtectionSpace& space, AuthCredential credential);
  std::optional<AuthCredential> find(const AuthProtectionSpace& space) const;
  // Every call fails with `error` from now on, as without a running store.
  void make_unavailable(std::string error) { unavailable_ = std::move(error); }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  using Key = std::tuple<std::string, std::string, std::uint16_t, std::string>;
  static Key key_of(const AuthProtectionSpace& space);
  std::map<Key, AuthCredential> items_;
  std::optional<std::string> unavailable_;
  std::vector<std::string> calls_;
};

}  // namespace tavrin::platform::headless
