/*
 * Simulates HTTP authentication in memory. A responder keeps the first answer and is finished by
 * either an answer or a withdrawal. A prompt keeps each shown request and its callback at the same
 * index of two parallel vectors, and its handles close by that index. The store maps protection
 * spaces to credentials and runs its callbacks before returning. Nothing here locks, so the calls
 * belong on one thread.
 */
#include "platform/headless/headless_http_auth.hpp"

#include <algorithm>

namespace tavrin::platform::headless {

// ---- responder ----

void HeadlessAuthResponder::take(Answer answer) {
  ++answer_calls_;
  if (!finished()) answer_ = answer;
}

void HeadlessAuthResponder::use_credential(const std::string& user, const std::string& password) {
  // Read before take(), which sets the answer and so makes finished() true; read afterwards, it
  // would never let the credential be stored.
  const bool first = !finished();
  take(Answer::UseCredential);
  if (first) credential_ = {user, password};
}

void HeadlessAuthResponder::continue_without_credential() { take(Answer::WithoutCredential); }

void HeadlessAuthResponder::cancel() { take(Answer::Cancel); }

void HeadlessAuthResponder::on_withdrawn(std::function<void()> callback) {
  if (withdrawn_) {
    callback();
    return;
  }
  on_withdrawn_.push_back(std::move(callback));
}

void HeadlessAuthResponder::withdraw() {
  if (finished()) return;
  withdrawn_ = true;
  // Moved out first, so a callback that registers another does not change the vector being walked.
  // As withdrawn_ is already set, the new one runs at once.
  auto callbacks = std::move(on_withdrawn_);
  for (auto& callback : callbacks) callback();
}

// ---- prompt ----

class HeadlessCredentialPrompt::Handle final : public CredentialPromptHandle {
 public:
  Handle(std::weak_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}
  ~Handle() override { close(); }
  void close() override {
    auto state = state_.lock();
    if (!state) return;
    state->shown[index_].open = false;
    // The slot is emptied, not erased, so the indexes held by other handles stay right. Closing
    // twice, or after an answer, changes nothing more.
    state->done[index_] = nullptr;
  }

 private:
  std::weak_ptr<State> state_;
  std::size_t index_;
};

Result<std::unique_ptr<CredentialPromptHandle>> HeadlessCredentialPrompt::show(
    const CredentialPromptRequest& request,
    std::function<void(std::optional<CredentialPromptAnswer>)> done) {
  if (failure_) {
    std::string error = std::move(*failure_);
    failure_.reset();
    return unexpected(std::move(error));
  }
  state_->shown.push_back({request, true});
  state_->done.push_back(std::move(done));
  return std::unique_ptr<CredentialPromptHandle>(
      std::make_unique<Handle>(state_, state_->shown.size() - 1));
}

std::size_t HeadlessCredentialPrompt::open_count() const {
  const auto& shown = state_->shown;
  return static_cast<std::size_t>(
      std::count_if(shown.begin(), shown.end(), [](const Shown& s) { return s.open; }));
}

void HeadlessCredentialPrompt::answer(std::optional<CredentialPromptAnswer> answer) {
  auto& [shown, all_done] = *state_;
  // The test comes before the decrement, so with three entries i takes 2, 1, 0 and the unsigned
  // index never wraps inside the loop. The newest open prompt is found first.
  for (std::size_t i = shown.size(); i-- > 0;) {
    if (!shown[i].open) continue;
    shown[i].open = false;
    // The slot is closed and emptied before the callback runs, because the callback may close its
    // handle or show another prompt, which can reallocate both vectors.
    auto done = std::move(all_done[i]);
    all_done[i] = nullptr;
    if (done) done(std::move(answer));
    return;
  }
}

// ---- store ----

HeadlessCredentialStore::Key HeadlessCredentialStore::key_of(const AuthProtectionSpace& space) {
  // The scheme and the proxy flag are not part of the key, so spaces that differ only in those
  // share one credential.
  return {space.protocol, space.host, space.port, space.realm};
}

void HeadlessCredentialStore::put(const AuthProtectionSpace& space, AuthCredential credential) {
  items_[key_of(space)] = std::move(credential);
}

std::optional<AuthCredential> HeadlessCredentialStore::find(
    const AuthProtectionSpace& space) const {
  auto it = items_.find(key_of(space));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void HeadlessCredentialStore::lookup(
    const AuthProtectionSpace& space,
    std::function<void(Result<std::optional<AuthCredential>>)> done) {
  calls_.push_back("lookup " + space.host);
  if (unavailable_) return done(unexpected(*unavailable_));
  done(find(space));
}

void HeadlessCredentialStore::store(const AuthProtectionSpace& space, const std::string& user,
                                    const std::string& password, std::function<void(Status)> done) {
  calls_.push_back("store " + space.host + " " + user);
  if (unavailable_) return done(unexpected(*unavailable_));
  items_[key_of(space)] = {user, password};
  done({});
}

void HeadlessCredentialStore::remove(const AuthProtectionSpace& space,
                                     std::function<void(Status)> done) {
  calls_.push_back("remove " + space.host);
  if (unavailable_) return done(unexpected(*unavailable_));
  // Erasing a key that is not there does nothing, so removing an unknown credential still reports
  // success.
  items_.erase(key_of(space));
  done({});
}

}  // namespace tavrin::platform::headless
