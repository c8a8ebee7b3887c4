/*
 * Sorts papers by newest change and folds those with the same key into one. The fold keeps the
 * first paper of a key and adds the collections of later ones to it, so it has to run after the
 * sort for the newest to be kept. The vector and deque versions share the same templates, and no
 * state lasts between calls.
 */
#include "zotero/paper_order.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "support/text.hpp"

namespace tavrin::zotero {

namespace {

// The public DOI resolver the two address prefixes are built from.
constexpr std::string_view kDoiResolverHost = "doi.org";

}  // namespace

bool paper_comes_before(const ZoteroPaper& a, const ZoteroPaper& b) {
  // std::string compares its bytes as unsigned char through char_traits.
  const int order = std::string_view(a.dateModified).compare(b.dateModified);
  // The greater text comes first: "2024-05-02" goes before "2024-05-01". Byte order follows time
  // only while the dates share one fixed-width format.
  if (order != 0) return order > 0;
  return a.attachmentVersion > b.attachmentVersion;
}

namespace {

template <class Papers>
void sort_in_place(Papers& papers) {
  if (papers.size() < 2) return;
  // Stable, so papers equal in both fields keep the order they came in.
  std::stable_sort(papers.begin(), papers.end(), paper_comes_before);
}

// Kept papers move forward over the folded ones, so the fold needs no second list.
template <class Papers>
void fold_in_place(Papers& sorted) {
  std::unordered_map<std::string, std::size_t> positions;
  positions.reserve(sorted.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    auto& paper = sorted[i];
    // The map stores the place after compaction, not i. With keys A, B, A, C it holds A at 0, B at
    // 1 and C at 2: the third paper is merged into place 0, and C moves from 3 to 2.
    const auto [it, inserted] = positions.try_emplace(deduplication_key(paper), kept);
    if (inserted) {
      // Until the first duplicate i equals kept, and moving a paper onto itself could empty its
      // texts.
      if (i != kept) sorted[kept] = std::move(paper);
      ++kept;
      continue;
    }
    auto& collections = sorted[it->second].collections;
    for (auto& collection : paper.collections) {
      if (std::find(collections.begin(), collections.end(), collection) == collections.end()) {
        collections.push_back(std::move(collection));
      }
    }
  }
  sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(kept), sorted.end());
}

}  // namespace

void sort_papers(std::vector<ZoteroPaper>& papers) { sort_in_place(papers); }

void sort_papers(std::deque<ZoteroPaper>& papers) { sort_in_place(papers); }

std::string deduplication_key(const ZoteroPaper& paper) {
  const auto trimmed = support::trim_white_space(paper.doi);
  if (trimmed.empty()) return "item:" + paper.itemKey;
  std::string folded = support::ascii_lowercase(trimmed);
  const std::string secure = "https://" + std::string(kDoiResolverHost) + "/";
  const std::string plain = "http://" + std::string(kDoiResolverHost) + "/";
  std::string_view rest = folded;
  bool stripped = false;
  // At most one prefix is taken off. "DOI: 10.1/AB" and "10.1/ab" both end as "doi:10.1/ab".
  for (const std::string_view prefix :
       {std::string_view(secure), std::string_view(plain), std::string_view("doi:")}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      stripped = true;
      break;
    }
  }
  if (stripped) {
    rest = support::trim_white_space(rest);
    // A prefix with nothing after it names no work. Such papers would otherwise share the key
    // "doi:" and be folded together.
    if (rest.empty()) return "item:" + paper.itemKey;
  }
  return "doi:" + std::string(rest);
}

std::vector<ZoteroPaper> deduplicate_papers(std::vector<ZoteroPaper> sorted) {
  fold_in_place(sorted);
  return sorted;
}

void deduplicate_papers_in_place(std::deque<ZoteroPaper>& sorted) { fold_in_place(sorted); }

}  // namespace tavrin::zotero
