#pragma once
#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tavrin::platform::gtk {

// Work handed to the GLib main loop from any thread. One GSource drains the queue; posting wakes
// the main context. Once closed, posts are dropped.
class MainQueue {
 public:
  struct Tag {};
  explicit MainQueue(Tag);
  static std::shared_ptr<MainQueue> create() { return std::make_shared<MainQueue>(Tag{}); }
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn);
  // Main thread only: stops dispatching and drops what is queued.
  void close();

 private:
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  GSource* source_ = nullptr;
};

}  // namespace tavrin::platform::gtk
