#pragma once
// A listing's pages read on a thread of their own, one after another, so that the next page is
// fetched meanwhile and the fetches follow each other without waiting on the reading.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/expected.hpp"
#include "zotero/api_records.hpp"
#include "zotero/http_client.hpp"

namespace tavrin::zotero {

class PageReader {
 public:
  using Take = std::function<void(ZoteroApiObject&&)>;
  // The number of objects a page handed over, or why it handed none.
  using Taken = support::Expected<std::size_t, HttpErrorKind>;

  // `take` gets every object of every page, in order, on the reader's thread; it must outlive
  // the reader. At most `max_objects` are taken in all.
  PageReader(const Take& take, std::size_t max_objects);
  // Finishes the page in hand, if any, and ends the thread.
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Starts reading a page, `listed` objects after the listing's start. Only while no page is in
  // hand: each read is waited for before the next.
  void read(std::string body, std::size_t listed);
  // Waits for the page in hand: a page that cannot be read whole, or would take the listing past
  // its bound, hands nothing. Rethrows what `take` threw.
  Taken wait();

 private:
  void run();

  const Take& take_;
  const std::size_t max_objects_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> page_;  // handed in, not yet picked up
  std::size_t listed_ = 0;
  bool reading_ = false;  // from read() until the result is in
  std::optional<Taken> taken_;
  std::exception_ptr failed_;
  bool ending_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace tavrin::zotero
