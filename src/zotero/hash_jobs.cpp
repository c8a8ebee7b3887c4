#include "zotero/hash_jobs.hpp"

#include <exception>

namespace tavrin::zotero {

HashJob::HashJob(platform::Runtime& runtime, std::string path)
    : state_(std::make_shared<State>(runtime)) {
  runtime.spawn_blocking([state = state_, path = std::move(path)] {
    support::Expected<DigestPair> hashed = support::unexpected(std::string("hashing failed"));
    try {
      hashed = hash_file(path);
    } catch (const std::exception& e) {
      hashed = support::unexpected(std::string(e.what()));
    }
    std::coroutine_handle<> waiting;
    {
      std::lock_guard lock(state->mutex);
      state->result = std::move(hashed);
      waiting = std::exchange(state->waiting, {});
    }
    if (waiting) state->runtime.spawn([waiting] { waiting.resume(); });
  });
}

bool HashJob::Awaiter::await_ready() const {
  std::lock_guard lock(state->mutex);
  return state->result.has_value();
}

bool HashJob::Awaiter::await_suspend(std::coroutine_handle<> awaiting) {
  std::lock_guard lock(state->mutex);
  if (state->result) return false;  // ended meanwhile: go on without suspending
  state->waiting = awaiting;
  return true;
}

support::Expected<DigestPair> HashJob::Awaiter::await_resume() {
  std::lock_guard lock(state->mutex);
  return std::move(*state->result);
}

}  // namespace tavrin::zotero
