#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
// reads, hashing, flushes) so that blocking never starves the tasks.
class Runtime {
 public:
  Runtime();
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ThreadPool& tasks() { return tasks_; }
  ThreadPool& blocking() { return blocking_; }
  void spawn(std::function<void()> job) { tasks_.spawn(std::move(job)); }
  void spawn_blocking(std::function<void()> job) { blocking_.spawn(std::move(job)); }
  template <class F>
  auto run_blocking(F&& f) {
    return blocking_.submit(std::forward<F>(f));
  }
  // Runs `job` on a short-lived thread of its own, named for the system. False, and nothing runs,
  // when the system would not start another thread.
  bool spawn_named(const std::string& name, std::function<void()> job);
  // Lets queued and running work finish; an app calls it before it goes away.
  void drain() {
    join_named();
    tasks_.wait_idle();
    blocking_.wait_idle();
    tasks_.wait_idle();
    join_named();
  }

 private:
  struct NamedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_named();

  ThreadPool blocking_;
  ThreadPool tasks_;
  std::mutex named_mutex_;
  std::vector<NamedThread> named_;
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
