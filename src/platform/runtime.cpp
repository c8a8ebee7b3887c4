#include "platform/runtime.hpp"

#include <pthread.h>
#include <algorithm>
#include <cstdio>

namespace tavrin::platform {

void set_current_thread_name(const std::string& name) {
  // Linux takes at most 15 bytes; cut at a UTF-8 boundary so the name stays valid text.
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  (void)pthread_setname_np(pthread_self(), name.substr(0, n).c_str());
}

ThreadPool::ThreadPool(std::size_t threads, std::string name, std::size_t max_threads)
    : max_threads_(std::max(max_threads, std::max<std::size_t>(threads, 1))),
      name_(std::move(name)) {
  threads = std::max<std::size_t>(threads, 1);
  std::lock_guard lock(mutex_);
  threads_.reserve(max_threads_);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  ready_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return running_ == 0 && queue_.empty(); });
}

void ThreadPool::work() {
  set_current_thread_name(name_);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queue_.empty()) idle_cv_.notify_all();
    }
  }
}

namespace {
std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime() : Runtime(cores(), 64) {}

// Blocking work waits on panels, disks and the network; its pool grows on demand so a few slow
// calls never stall the rest.
Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : blocking_(1, "tavrin-blocking", blocking_threads), tasks_(task_threads, "tavrin-worker") {}

Runtime::~Runtime() { drain(); }

// The frame of a started task: it begins at once, hops onto the task pool, and frees itself when
// the task has ended.
struct Runtime::Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }  // run_detached catches everything
  };
};

Runtime::Detached Runtime::run_detached(Runtime& runtime, Task<void> task) {
  struct Ended {
    Runtime& runtime;
    ~Ended() { runtime.task_ended(); }
  } ended{runtime};
  // Owned by the body, so the task's frame is gone before the run time hears that it ended.
  Task<void> owned = std::move(task);
  struct ToTasks {
    Runtime& runtime;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      runtime.tasks_.spawn([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  try {
    co_await ToTasks{runtime};
    co_await std::move(owned);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[Tavrin Desktop] a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[Tavrin Desktop] a task failed\n");
  }
}

void Runtime::start(Task<void> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    ++running_tasks_;
  }
  run_detached(*this, std::move(task));
}

void Runtime::task_ended() {
  std::lock_guard lock(tasks_mutex_);
  if (--running_tasks_ == 0) tasks_ended_.notify_all();
}

void Runtime::resume_on_tasks(std::coroutine_handle<> handle) {
  try {
    tasks_.spawn([handle] { handle.resume(); });
  } catch (...) {
    handle.resume();  // no room to queue it: go on here rather than lose the task
  }
}

void Runtime::drain() {
  for (;;) {
    join_named();
    {
      std::unique_lock lock(tasks_mutex_);
      tasks_ended_.wait(lock, [this] { return running_tasks_ == 0; });
    }
    tasks_.wait_idle();
    blocking_.wait_idle();
    tasks_.wait_idle();
    join_named();
    std::scoped_lock lock(tasks_mutex_, named_mutex_);
    if (running_tasks_ == 0 && named_.empty()) return;
  }
}

bool Runtime::spawn_named(const std::string& name, std::function<void()> job) {
  std::lock_guard lock(named_mutex_);
  // Threads that ended are joined here, so the list only holds the few still running.
  std::erase_if(named_, [](NamedThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([name, job = std::move(job), done] {
      set_current_thread_name(name);
      job();
      done->store(true);
    });
    named_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Runtime::join_named() {
  for (;;) {
    std::vector<NamedThread> running;
    {
      std::lock_guard lock(named_mutex_);
      running.swap(named_);
    }
    if (running.empty()) return;
    for (auto& t : running) t.thread.join();
  }
}

}  // namespace tavrin::platform
