#pragma once
// Digest pairs of attachment files, by "attachmentKey:attachmentVersion", for the whole run.
#include <optional>
#include <string>
#include <unordered_map>

#include "support/expected.hpp"
#include "support/guarded.hpp"
#include "zotero/attachment_files.hpp"

namespace tavrin::zotero {

class AttachmentHashCache {
 public:
  // The lock is held only for this copy: never across a request or a file read.
  support::Expected<std::optional<DigestPair>, support::LockPoisoned> lookup(
      const std::string& key);
  support::Expected<void, support::LockPoisoned> store(const std::string& key, DigestPair pair);

  // Marks the cache as failed mid-change, as a holder that threw would.
  void poison();

 private:
  support::Guarded<std::unordered_map<std::string, DigestPair>> table_;
};

// The process-wide cache the command uses, created at first use.
AttachmentHashCache& attachment_hash_cache();

}  // namespace tavrin::zotero
