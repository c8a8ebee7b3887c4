#pragma once
// Puts one web view's page calls back into the order its page sent them. The page-side entry
// numbers the calls of its document from 0; the transports may hand them over in another order (a
// call whose body is still being read is overtaken by a short one), so a call waits here until
// every earlier call of its document has been let through.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc.hpp"

namespace tavrin::platform {

class CallOrder {
 public:
  // Documents whose order is remembered. Only one document of a web view is live; the others are
  // pages that went away, whose calls may still trickle in.
  static constexpr std::size_t kDocuments = 8;
  // How far ahead of its turn a call may arrive and wait: 65,536 calls. A page fires that many
  // without awaiting only by mistake, and the calls a document holds stay bounded.
  static constexpr std::uint64_t kWindow = 1u << 16;

  // `document` has opened (its call 0, made before any of its page's scripts ran): it is the live
  // document of its web view from now on, whose order is never forgotten for another document's.
  std::vector<Invoke> open(const std::string& document);

  // Call `number` of `document` has arrived. Answers the calls now free to be served, in page
  // order: none while an earlier one is missing. A number already passed (a repeat, or a late
  // arrival after its number was skipped) is answered at once with an error and never served; so
  // is one kWindow or more ahead of its turn, whose turn then passes when it comes, as a skipped
  // number's does.
  std::vector<Invoke> arrive(const std::string& document, std::uint64_t number, Invoke call);

  // The page gave up on call `number`, or it was refused before its turn (its request failed to
  // leave, its body could not be read); the calls after it go on. Answers the calls now free,
  // like arrive.
  std::vector<Invoke> skip(const std::string& document, std::uint64_t number);

  // Calls waiting behind a missing one, over every document.
  std::size_t waiting() const;

 private:
  struct Document {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Invoke> held;  // arrived early; an empty Invoke marks a skip
    // Numbers skipped or refused beyond the window: nothing but the number is kept of them.
    std::set<std::uint64_t> passed;
  };

  Document& document(const std::string& id);
  std::vector<Invoke> release(Document& doc);

  // Most recently used first; the least recently used other than the live one is forgotten beyond
  // kDocuments, and the calls it held are dropped, which answers them.
  std::list<std::pair<std::string, Document>> documents_;
  std::string live_;
};

}  // namespace tavrin::platform
