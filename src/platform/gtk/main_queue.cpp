/*
 * Runs posted functions in order on the default main context, through one GSource whose ready time
 * serves as the wake-up flag. The mutex guards the job list and the closed flag, and is never held
 * while a job runs, so a job may post or close.
 */
#include "platform/gtk/main_queue.hpp"

namespace tavrin::platform::gtk {
namespace {

struct QueueSource {
  GSource source;
  MainQueue* queue;
};

}  // namespace

MainQueue::MainQueue(Tag) {
  static GSourceFuncs funcs = {nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_set_name(source_, "tavrin main queue");
  g_source_attach(source_, nullptr);
}

MainQueue::~MainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(fn));
  }
  // Thread-safe, and wakes the main context when it sleeps.
  g_source_set_ready_time(source_, 0);
}

void MainQueue::close() {
  // Declared before the lock, so the dropped functions are destroyed after it is released; a
  // destructor that posts would otherwise deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  // Disarmed before draining: a post made meanwhile arms it again, and clearing it afterwards
  // would lose that wake-up.
  g_source_set_ready_time(source, -1);
  reinterpret_cast<QueueSource*>(source)->queue->drain();
  return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) {
    {
      // Checked before each job, since an earlier one may have closed the queue.
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    job();
  }
}

}  // namespace tavrin::platform::gtk
