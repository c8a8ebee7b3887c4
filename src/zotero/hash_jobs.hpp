#pragma once
// Hashing one file on the blocking pool while the task goes on with other work: the task starts
// several and later awaits each one's digests, so files are read side by side.
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime.hpp"
#include "support/expected.hpp"
#include "zotero/attachment_files.hpp"

namespace tavrin::zotero {

class HashJob {
 public:
  // Starts hash_file(path) on the blocking pool at once.
  HashJob(platform::Runtime& runtime, std::string path);

  // Awaits the digests; a job that ended without them (it threw) answers an error. The job may
  // outlive the task that started it: its state is shared with the pool's thread.
  auto operator co_await() { return Awaiter{state_}; }

 private:
  struct State {
    explicit State(platform::Runtime& r) : runtime(r) {}  // clang 14 has no aggregate ()-init
    platform::Runtime& runtime;
    std::mutex mutex;
    std::optional<support::Expected<DigestPair>> result;
    std::coroutine_handle<> waiting;
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> awaiting);
    support::Expected<DigestPair> await_resume();
  };

  std::shared_ptr<State> state_;
};

}  // namespace tavrin::zotero
