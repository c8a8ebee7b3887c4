/*
 * Parses a listing's pages on one long-lived thread and hands their objects to a callback. The
 * caller and run() meet through one mutex and one condition variable: page_ carries a body in,
 * taken_ or failed_ carries the outcome back, and reading_ is true in between. There is one slot
 * for each, so a read() needs its wait() before the next.
 */
#include "zotero/page_reader.hpp"

#include <utility>

namespace tavrin::zotero {

PageReader::PageReader(const Take& take, std::size_t max_objects)
    : take_(take), max_objects_(max_objects), thread_([this] { run(); }) {}

PageReader::~PageReader() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PageReader::read(std::string body, std::size_t listed) {
  {
    std::lock_guard lock(mutex_);
    page_ = std::move(body);
    listed_ = listed;
    reading_ = true;
    taken_.reset();
    failed_ = nullptr;
  }
  changed_.notify_all();
}

PageReader::Taken PageReader::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !reading_; });
  if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  return std::move(*taken_);
}

void PageReader::run() {
  for (;;) {
    std::string body;
    std::size_t listed = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return page_ || ending_; });
      // A page still waiting goes before ending_, so the destructor lets it be read first.
      if (!page_) return;
      // exchange leaves the optional empty. After a plain move it would still hold a string, and
      // the next wait would pass at once with no new page.
      body = std::move(*std::exchange(page_, std::nullopt));
      listed = listed_;
    }
    std::optional<Taken> taken;
    std::exception_ptr failed;
    try {
      auto objects = read_api_page(body);
      body = std::string();  // the page's bytes go before its objects are taken
      if (!objects) {
        taken.emplace(support::unexpected(HttpErrorKind::decode));
      } else if (listed + objects->size() > max_objects_) {
        taken.emplace(support::unexpected(HttpErrorKind::body));
      } else {
        for (auto& object : *objects) take_(std::move(object));
        taken.emplace(objects->size());
      }
    } catch (...) {
      // An exception that left the thread's function would end the program, so it is carried over
      // to wait().
      failed = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      taken_ = std::move(taken);
      failed_ = failed;
      reading_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace tavrin::zotero
