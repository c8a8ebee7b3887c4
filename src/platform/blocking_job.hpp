#pragma once
// Work started on the blocking pool at once, while the task goes on with something else and
// awaits the result later: several files hashed side by side, a page read while the next one is
// fetched. The job owns what it works on; its state is shared with the pool's thread, so the job
// may outlive the task that started it.
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime.hpp"

namespace tavrin::platform {

template <class T>
class BlockingJob {
 public:
  // Starts fn() on the blocking pool. Make the job a variable of its own, not inside a co_await
  // expression (see Runtime::Blocking).
  template <class F>
  BlockingJob(Runtime& runtime, F fn) : state_(std::make_shared<State>(runtime)) {
    runtime.spawn_blocking([state = state_, fn = std::move(fn)]() mutable {
      std::optional<T> result;
      std::exception_ptr error;
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
      std::coroutine_handle<> waiting;
      {
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->error = error;
        state->ended = true;
        waiting = std::exchange(state->waiting, {});
      }
      if (waiting) state->runtime.spawn([waiting] { waiting.resume(); });
    });
  }

  // Awaits the result, or rethrows what fn threw. Await a job once.
  auto operator co_await() { return Awaiter{state_}; }

 private:
  struct State {
    explicit State(Runtime& r) : runtime(r) {}  // clang 14 has no aggregate ()-init
    Runtime& runtime;
    std::mutex mutex;
    bool ended = false;
    std::optional<T> result;
    std::exception_ptr error;
    std::coroutine_handle<> waiting;
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const {
      std::lock_guard lock(state->mutex);
      return state->ended;
    }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      std::lock_guard lock(state->mutex);
      if (state->ended) return false;  // ended meanwhile: go on without suspending
      state->waiting = awaiting;
      return true;
    }
    T await_resume() {
      std::lock_guard lock(state->mutex);
      if (state->error) std::rethrow_exception(state->error);
      return std::move(*state->result);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace tavrin::platform
