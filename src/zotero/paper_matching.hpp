#pragma once
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "support/expected.hpp"
#include "support/json_writer.hpp"
#include "zotero/hash_cache.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

struct ZoteroHashMatch {
  std::string paperId;
  std::string itemKey;
  std::string attachmentKey;
  std::string md5;
  std::string sha1;
};

support::OrderedJson to_json(const ZoteroHashMatch& match);

inline constexpr std::size_t kMaxCandidates = 100;
// Files hashed side by side in one call, at most.
inline constexpr std::size_t kParallelHashes = 4;

// Matches the candidates against the library's PDF attachments by both digests, hashing up to
// kParallelHashes files at once on the app's blocking pool and remembering digests in `cache`.
platform::Task<support::Expected<std::vector<ZoteroHashMatch>>> match_papers(
    platform::App& app, ZoteroEndpoint endpoint, std::vector<TavrinPaperHash> candidates,
    AttachmentHashCache& cache);

}  // namespace tavrin::zotero
