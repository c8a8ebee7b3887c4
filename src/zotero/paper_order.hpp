#pragma once
// The paper order (newest change first) and the folding to one paper per work.
#include <deque>
#include <string>
#include <vector>

#include "zotero/papers.hpp"

namespace tavrin::zotero {

// True when a comes before b: dateModified descending as bytes, then attachmentVersion
// descending.
bool paper_comes_before(const ZoteroPaper& a, const ZoteroPaper& b);

void sort_papers(std::vector<ZoteroPaper>& papers);
void sort_papers(std::deque<ZoteroPaper>& papers);

// "doi:" and the normalised DOI, or "item:" and the itemKey.
std::string deduplication_key(const ZoteroPaper& paper);

// One paper per key, the first of the sorted list, with the collections of the others added.
std::vector<ZoteroPaper> deduplicate_papers(std::vector<ZoteroPaper> sorted);
// The same fold, in place: no second list of papers.
void deduplicate_papers_in_place(std::deque<ZoteroPaper>& sorted);

}  // namespace tavrin::zotero
