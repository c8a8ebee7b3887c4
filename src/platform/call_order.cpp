/*
 * Keeps early calls by number per document and lets them out as an unbroken run from `next`.
 * Arrivals and skips both look the document up, which makes it the most recently used, then record
 * the number; release() moves `next` over whatever has become contiguous.
 */
#include "platform/call_order.hpp"

#include <iterator>

namespace tavrin::platform {

CallOrder::Document& CallOrder::document(const std::string& id) {
  for (auto it = documents_.begin(); it != documents_.end(); ++it) {
    if (it->first != id) continue;
    if (it != documents_.begin()) documents_.splice(documents_.begin(), documents_, it);
    return documents_.front().second;
  }
  documents_.emplace_front(id, Document{});
  if (documents_.size() > kDocuments) {
    auto last = std::prev(documents_.end());
    // The live document is spared and the one before it goes; the new one at the front is out of
    // reach.
    if (last->first == live_) --last;
    documents_.erase(last);
  }
  return documents_.front().second;
}

std::vector<Invoke> CallOrder::release(Document& doc) {
  std::vector<Invoke> ready;
  // With next 0, calls 1 and 2 held and 3 passed, the arrival of 0 releases 0, 1 and 2 and leaves
  // next at 4.
  for (;;) {
    if (auto it = doc.held.begin(); it != doc.held.end() && it->first == doc.next) {
      if (it->second.responder) ready.push_back(std::move(it->second));
      doc.held.erase(it);
    } else if (auto at = doc.passed.begin(); at != doc.passed.end() && *at == doc.next) {
      doc.passed.erase(at);
    } else {
      return ready;
    }
    ++doc.next;
  }
}

std::vector<Invoke> CallOrder::open(const std::string& document_id) {
  live_ = document_id;
  // Opening uses up number 0, so calls from 1 on that came early are let out here.
  return skip(document_id, 0);
}

std::vector<Invoke> CallOrder::arrive(const std::string& document_id, std::uint64_t number,
                                      Invoke call) {
  Document& doc = document(document_id);
  if (number < doc.next || doc.held.contains(number) || doc.passed.contains(number)) {
    call.responder->reject("IPC call " + std::to_string(number) + " arrived out of turn");
    return {};
  }
  // Smaller numbers were turned away above, so the subtraction cannot wrap. With next at 10, call
  // 65,545 may wait and 65,546 is refused.
  if (number - doc.next >= kWindow) {
    call.responder->reject("IPC call " + std::to_string(number) +
                           " is too far ahead of its turn (" + std::to_string(doc.next) +
                           " is next, and at most " + std::to_string(kWindow) + " calls may wait)");
    doc.passed.insert(number);
    return {};
  }
  doc.held.emplace(number, std::move(call));
  return release(doc);
}

std::vector<Invoke> CallOrder::skip(const std::string& document_id, std::uint64_t number) {
  Document& doc = document(document_id);
  if (number < doc.next || doc.held.contains(number) || doc.passed.contains(number)) return {};
  if (number - doc.next >= kWindow) {
    doc.passed.insert(number);
    return {};
  }
  doc.held.emplace(number, Invoke{});
  return release(doc);
}

std::size_t CallOrder::waiting() const {
  std::size_t n = 0;
  for (const auto& [id, doc] : documents_) n += doc.held.size();
  return n;
}

}  // namespace tavrin::platform
