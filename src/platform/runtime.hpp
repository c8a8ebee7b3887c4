#pragma once
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/task.hpp"

namespace tavrin::platform {

// Names a thread for the system, cut to the 15 bytes Linux accepts. A failure to name is ignored.
void set_current_thread_name(const std::string& name);

// Worker threads draining one queue. It starts with `threads` workers and adds one, up to
// `max_threads`, whenever work arrives while every worker is busy. The destructor finishes queued
// work and joins.
class ThreadPool {
 public:
  ThreadPool(std::size_t threads, std::string name, std::size_t max_threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> job);
  // Waits until the queue is empty and no job runs. Jobs may still be spawned meanwhile.
  void wait_idle();

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::condition_variable idle_cv_;
  std::size_t max_threads_;
  std::string name_;
  std::vector<std::thread> threads_;
};

// The async run time: command tasks, and a separate pool for work that blocks (panels, whole-file
// reads, hashing, flushes, network waits) so that blocking never starves the tasks.
//
// Commands that wait are coroutines (Task): `co_await runtime.blocking(fn)` runs fn on the blocking
// pool and resumes the task on a task-pool worker with fn's result, or rethrows what fn threw, so
// a task-pool worker is never held while something is awaited.
class Runtime {
 public:
  Runtime();
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  // Waits for started tasks, queued work and named threads to end.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ThreadPool& tasks() { return tasks_; }
  ThreadPool& blocking_pool() { return blocking_; }
  void spawn(std::function<void()> job) { tasks_.spawn(std::move(job)); }
  void spawn_blocking(std::function<void()> job) { blocking_.spawn(std::move(job)); }

  // Starts `task` on a task-pool worker; nothing waits for it. What it throws is written to
  // standard error: a task that must answer someone catches its own failures.
  void start(Task<void> task);

  template <class F>
  class Blocking;
  // Awaited inside a task: runs `fn` on the blocking pool, then resumes on a task-pool worker.
  template <class F>
  Blocking<F> blocking(F fn) {
    return Blocking<F>(*this, std::move(fn));
  }

  // Runs `task` to its end and answers its result. Never call it on a task-pool worker: it blocks
  // the calling thread until the task is done.
  template <class T>
  T block_on(Task<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    start(deliver(std::move(task), done));
    return result.get();
  }

  // Runs `job` on a short-lived thread of its own, named for the system. False, and nothing runs,
  // when the system would not start another thread.
  bool spawn_named(const std::string& name, std::function<void()> job);

  // Lets started tasks, queued and running work and named threads finish; an app calls it before
  // it goes away.
  void drain();

 private:
  struct Detached;
  static Detached run_detached(Runtime& runtime, Task<void> task);
  void resume_on_tasks(std::coroutine_handle<> handle);
  void task_ended();
  struct NamedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_named();

  template <class T>
  static Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> done) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        done->set_value();
      } else {
        done->set_value(co_await std::move(task));
      }
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }

  ThreadPool blocking_;
  ThreadPool tasks_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_ended_;
  std::size_t running_tasks_ = 0;
  std::mutex named_mutex_;
  std::vector<NamedThread> named_;
};

template <class F>
class Runtime::Blocking {
  // g++ 12 destroys a closure that holds values twice when it is made inside a co_await
  // expression. The awaiting frame outlives the call, so capturing by reference is enough.
  static_assert(std::is_trivially_destructible_v<F>,
                "capture by reference in a function handed to blocking()");

 public:
  using Result = std::invoke_result_t<F&>;
  Blocking(Runtime& runtime, F fn) : runtime_(runtime), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  // The job may resume the task before this returns, so nothing here touches the awaiter after
  // the job is queued.
  void await_suspend(std::coroutine_handle<> awaiting) {
    runtime_.spawn_blocking([this, awaiting] {
      try {
        if constexpr (std::is_void_v<Result>) {
          fn_();
        } else {
          result_.emplace(fn_());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      runtime_.resume_on_tasks(awaiting);
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  Runtime& runtime_;
  F fn_;
  std::optional<Stored> result_;
  std::exception_ptr error_;
};

enum class SendResult { Sent, Full, Closed };

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// A bounded channel. Sending never blocks: a full or closed channel refuses the message.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity);

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : core_(other.core_) { attach(); }
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      detach();
      core_ = other.core_;
      attach();
    }
    return *this;
  }
  ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      detach();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~ChannelSender() { detach(); }

  SendResult try_send(T value) {
    if (!core_) return SendResult::Closed;
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return SendResult::Closed;
    if (core_->items.size() >= core_->capacity) return SendResult::Full;
    core_->items.push_back(std::move(value));
    core_->ready.notify_one();
    return SendResult::Sent;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel<T>(std::size_t);
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) core_->ready.notify_all();
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { Received, Timeout, Disconnected };

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->items.clear();
  }

  // Waits up to `timeout` for a message. Disconnected once every sender is gone and nothing is
  // queued.
  template <class Rep, class Period>
  std::pair<RecvStatus, std::optional<T>> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout,
                          [&] { return !core_->items.empty() || core_->senders == 0; });
    if (!core_->items.empty()) {
      T value = std::move(core_->items.front());
      core_->items.pop_front();
      return {RecvStatus::Received, std::move(value)};
    }
    if (core_->senders == 0) return {RecvStatus::Disconnected, std::nullopt};
    return {RecvStatus::Timeout, std::nullopt};
  }

  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    if (core_->items.empty()) return std::nullopt;
    T value = std::move(core_->items.front());
    core_->items.pop_front();
    return value;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel<T>(std::size_t);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity == 0 ? 1 : capacity;
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace tavrin::platform
