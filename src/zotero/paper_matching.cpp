#include "zotero/paper_matching.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "support/text.hpp"
#include "zotero/hash_jobs.hpp"
#include "zotero/library_listing.hpp"
#include "zotero/local_api.hpp"

namespace tavrin::zotero {

using support::unexpected;

namespace {

constexpr std::string_view kCacheUnavailable = "Zotero 哈希缓存不可用。";

bool is_hex_of_length(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Hash key "md5:sha1" -> the paperIds that carry it, in candidate order.
using CandidateTable = std::unordered_map<std::string, std::vector<std::string>>;

CandidateTable build_table(const std::vector<TavrinPaperHash>& candidates) {
  CandidateTable table;
  for (const auto& candidate : candidates) {
    const auto paper_id = support::trim_white_space(candidate.paperId);
    const auto md5 = support::ascii_lowercase(support::trim_white_space(candidate.md5));
    const auto sha1 = support::ascii_lowercase(support::trim_white_space(candidate.sha1));
    if (paper_id.empty() || !is_hex_of_length(md5, 32) || !is_hex_of_length(sha1, 40)) continue;
    table[md5 + ":" + sha1].push_back(candidate.paperId);
  }
  return table;
}

}  // namespace

support::OrderedJson to_json(const ZoteroHashMatch& m) {
  support::OrderedJson j = support::OrderedJson::object();
  j["paperId"] = m.paperId;
  j["itemKey"] = m.itemKey;
  j["attachmentKey"] = m.attachmentKey;
  j["md5"] = m.md5;
  j["sha1"] = m.sha1;
  return j;
}

platform::Task<support::Expected<std::vector<ZoteroHashMatch>>> match_papers(
    platform::App& app, ZoteroEndpoint endpoint, std::vector<TavrinPaperHash> candidates,
    AttachmentHashCache& cache) {
  if (candidates.size() > kMaxCandidates) {
    co_return unexpected(std::string("单次最多匹配当前页 100 篇文献。"));
  }
  CandidateTable table = build_table(candidates);
  std::vector<ZoteroHashMatch> matches;
  if (table.empty()) co_return matches;

  auto library = co_await list_library(app.runtime(), endpoint);
  if (!library) co_return unexpected(std::move(library).error());
  auto client = zotero_client(endpoint);
  if (!client) co_return unexpected(std::move(client).error());
  const ApiSession api{endpoint, *client, app.runtime()};
  const auto& papers = library->papers;

  // Papers are taken in the listing's order; a paper's digests come from the cache or from a
  // hash job. Each paper removes at most one entry of the table, so the call cannot stop before
  // as many more papers as the table has entries: that many may be under way at once without
  // reading a file past the last match.
  struct Underway {
    std::size_t paper;
    std::string cache_key;
    std::optional<DigestPair> cached;
    std::optional<HashJob> job;  // neither: the path could not be obtained
  };
  std::deque<Underway> underway;
  std::size_t next = 0;
  for (;;) {
    while (next < papers.size() && underway.size() < std::min(kParallelHashes, table.size())) {
      const auto& paper = papers[next];
      Underway u{next++, paper.attachmentKey + ":" + std::to_string(paper.attachmentVersion)};
      auto cached = cache.lookup(u.cache_key);
      if (!cached) co_return unexpected(std::string(kCacheUnavailable));
      u.cached = std::move(*cached);
      if (!u.cached) {
        auto path = co_await attachment_path(api, paper.attachmentKey);
        if (path) u.job.emplace(app.runtime(), std::move(*path));
      }
      underway.push_back(std::move(u));
    }
    if (underway.empty()) break;
    Underway u = std::move(underway.front());
    underway.pop_front();
    std::optional<DigestPair> pair = std::move(u.cached);
    if (!pair && u.job) {
      auto hashed = co_await *u.job;
      if (!hashed) continue;  // unreadable, or the blocking task ended without a result
      if (!cache.store(u.cache_key, *hashed)) co_return unexpected(std::string(kCacheUnavailable));
      pair = std::move(*hashed);
    }
    if (!pair) continue;
    const auto entry = table.find(pair->md5 + ":" + pair->sha1);
    if (entry == table.end()) continue;
    const auto& paper = papers[u.paper];
    for (auto& paper_id : entry->second) {
      matches.push_back(
          {std::move(paper_id), paper.itemKey, paper.attachmentKey, pair->md5, pair->sha1});
    }
    table.erase(entry);
    if (table.empty()) break;
  }
  co_return matches;
}

platform::Task<platform::InvokeReply> match_zotero_papers(platform::App& app,
                                                          std::vector<TavrinPaperHash> candidates) {
  auto matches =
      co_await match_papers(app, endpoint_of(app), std::move(candidates), attachment_hash_cache());
  if (!matches) co_return platform::InvokeReply::error(std::move(matches).error());
  support::OrderedJson out = support::OrderedJson::array();
  for (const auto& m : *matches) out.push_back(to_json(m));
  co_return platform::InvokeReply::json(support::to_compact_json(out));
}

}  // namespace tavrin::zotero
