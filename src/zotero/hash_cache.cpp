/*
 * Keeps digest pairs in a map reached through a lock; lookup separates a miss, an empty optional,
 * from a poisoned lock, an error.
 */
#include "zotero/hash_cache.hpp"

#include <stdexcept>

namespace tavrin::zotero {

support::Expected<std::optional<DigestPair>, support::LockPoisoned> AttachmentHashCache::lookup(
    const std::string& key) {
  return table_.with_lock([&](auto& table) -> std::optional<DigestPair> {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

support::Expected<void, support::LockPoisoned> AttachmentHashCache::store(const std::string& key,
                                                                          DigestPair pair) {
  // Replaces an existing pair, where a plain insert would keep the old one.
  return table_.with_lock([&](auto& table) { table.insert_or_assign(key, std::move(pair)); });
}

void AttachmentHashCache::poison() {
  try {
    (void)table_.with_lock([](auto&) -> int { throw std::runtime_error("cache holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

AttachmentHashCache& attachment_hash_cache() {
  static AttachmentHashCache cache;
  return cache;
}

}  // namespace tavrin::zotero
