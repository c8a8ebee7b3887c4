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
  if (order != 0) return order > 0;
  return a.attachmentVersion > b.attachmentVersion;
}

void sort_papers(std::vector<ZoteroPaper>& papers) {
  if (papers.size() < 2) return;
  std::stable_sort(papers.begin(), papers.end(), paper_comes_before);
}

std::string deduplication_key(const ZoteroPaper& paper) {
  const auto trimmed = support::trim_white_space(paper.doi);
  if (trimmed.empty()) return "item:" + paper.itemKey;
  std::string folded = support::ascii_lowercase(trimmed);
  const std::string secure = "https://" + std::string(kDoiResolverHost) + "/";
  const std::string plain = "http://" + std::string(kDoiResolverHost) + "/";
  std::string_view rest = folded;
  bool stripped = false;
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
    if (rest.empty()) return "item:" + paper.itemKey;
  }
  return "doi:" + std::string(rest);
}

std::vector<ZoteroPaper> deduplicate_papers(std::vector<ZoteroPaper> sorted) {
  std::vector<ZoteroPaper> kept;
  kept.reserve(sorted.size());
  std::unordered_map<std::string, std::size_t> positions;
  for (auto& paper : sorted) {
    auto key = deduplication_key(paper);
    const auto [it, inserted] = positions.try_emplace(std::move(key), kept.size());
    if (inserted) {
      kept.push_back(std::move(paper));
      continue;
    }
    auto& collections = kept[it->second].collections;
    for (auto& collection : paper.collections) {
      if (std::find(collections.begin(), collections.end(), collection) == collections.end()) {
        collections.push_back(std::move(collection));
      }
    }
  }
  return kept;
}

}  // namespace tavrin::zotero
