/*
 * Pins down how papers are ordered and how those standing for one work are merged. One helper
 * builds a paper from a key, a date and a version; another reduces a list to its attachment keys,
 * so a whole order can be compared at once. The sort works in place, while deduplication hands
 * back its result.
 */
#include "zotero/paper_order.hpp"

#include <gtest/gtest.h>

namespace tavrin::zotero {
namespace {

ZoteroPaper paper(std::string key, std::string modified, std::uint64_t version) {
  ZoteroPaper p;
  // The key is copied here before the next line moves it away; in the other order the item key
  // would be read from a moved-from string.
  p.itemKey = key;
  p.attachmentKey = std::move(key);
  p.dateModified = std::move(modified);
  p.attachmentVersion = version;
  return p;
}

std::vector<std::string> keys(const std::vector<ZoteroPaper>& papers) {
  std::vector<std::string> out;
  for (const auto& p : papers) out.push_back(p.attachmentKey);
  return out;
}

TEST(PaperOrder, NewestFirstThenHighestVersionStable) {
  std::vector<ZoteroPaper> papers = {
      paper("EMPTY", "", 99),
      paper("APR30", "2024-04-30T23:59:59Z", 1),
      paper("DATE", "2024-05-01", 1),  // a proper prefix sorts after the longer text
      paper("MAY1_V7", "2024-05-01T08:00:00Z", 7),
      paper("MAY1_V12", "2024-05-01T08:00:00Z", 12),
      paper("TIE_A", "2023-01-01T00:00:00Z", 3),
      paper("TIE_B", "2023-01-01T00:00:00Z", 3),
      paper("V1", "2022-01-01T00:00:00Z", 1),
      paper("V2_63", "2022-01-01T00:00:00Z", std::uint64_t{1} << 63),
      paper("HIGH", "2024-05-01T08:00:00Z\xC3\xA9", 0),  // bytes compare unsigned
  };
  // Dates compare as text before versions are looked at, so EMPTY comes last in spite of version
  // 99. Versions compare as unsigned numbers: 12 goes before 7, and 2^63 before 1. TIE_A and TIE_B
  // are equal in both and keep their input order.
  sort_papers(papers);
  EXPECT_EQ(keys(papers), (std::vector<std::string>{"HIGH", "MAY1_V12", "MAY1_V7", "DATE", "APR30",
                                                    "TIE_A", "TIE_B", "V2_63", "V1", "EMPTY"}));
}

TEST(PaperOrder, EmptyAndSingleUnchanged) {
  std::vector<ZoteroPaper> none;
  sort_papers(none);
  EXPECT_TRUE(deduplicate_papers(none).empty());
  std::vector<ZoteroPaper> one = {paper("A", "x", 1)};
  sort_papers(one);
  EXPECT_EQ(keys(deduplicate_papers(one)), std::vector<std::string>{"A"});
}

TEST(DeduplicationKey, DoiNormalisation) {
  struct Case {
    std::string doi;
    std::string key;
  } cases[] = {
      {"10.1000/ABC", "doi:10.1000/abc"},
      {"  10.1000/ABC \n", "doi:10.1000/abc"},
      {"doi:10.1000/ABC", "doi:10.1000/abc"},
      {"DOI: 10.1000/ABC", "doi:10.1000/abc"},
      {"Doi:10.1000/abc", "doi:10.1000/abc"},
      {"https://doi.org/10.1000/ABC", "doi:10.1000/abc"},
      {"HTTPS://DOI.ORG/10.1000/ABC", "doi:10.1000/abc"},
      {"http://doi.org/10.1000/ABC", "doi:10.1000/abc"},
      {"doi:doi:10.1000/x", "doi:doi:10.1000/x"},
      {"https://dx.doi.org/10.1000/x", "doi:https://dx.doi.org/10.1000/x"},
      {"", "item:ITEMKEY1"},
      {" \t ", "item:ITEMKEY1"},
      {"doi:", "item:ITEMKEY1"},
      {"DOI:   ", "item:ITEMKEY1"},
      {"https://doi.org/", "item:ITEMKEY1"},
      {"10.1000/\xC3\x89", "doi:10.1000/\xC3\x89"},  // non-ASCII letters are not folded
  };
  // One prefix is removed, not several: "doi:doi:10.1000/x" loses its first "doi:", and the key's
  // own "doi:" goes in front of the rest. "DOI:   " has nothing left after trimming, so the item
  // key is used instead.
  for (const auto& c : cases) {
    ZoteroPaper p;
    p.itemKey = "ITEMKEY1";
    p.doi = c.doi;
    EXPECT_EQ(deduplication_key(p), c.key) << c.doi;
  }
}

TEST(Deduplicate, CollectionMergeKeepsFirstPaper) {
  auto kept = paper("KEPT", "2024", 2);
  kept.doi = "10.1/x";
  kept.title = "Kept title";
  kept.collections = {"B", "C"};
  auto dup = paper("DUP", "2023", 1);
  // Prefix and case differ from the first paper's DOI, yet both normalise to doi:10.1/x, which
  // outweighs their different item keys.
  dup.doi = "DOI:10.1/X";
  dup.title = "Other title";
  // B is already present, A is appended, b counts as a different key from B, and the second A is
  // dropped.
  dup.collections = {"A", "B", "b", "A"};
  auto other = paper("OTHER", "2022", 1);
  // OTHER stands between the two matching papers, so merging must not depend on them being
  // neighbours.
  const auto out = deduplicate_papers({kept, other, dup});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].attachmentKey, "KEPT");
  EXPECT_EQ(out[0].title, "Kept title");
  EXPECT_EQ(out[0].collections, (std::vector<std::string>{"B", "C", "A", "b"}));
  EXPECT_EQ(out[1].attachmentKey, "OTHER");
}

TEST(Deduplicate, ItemKeysCompareExactly) {
  // Without a DOI the item key decides, and unlike a DOI it is not case-folded.
  auto a = paper("abcd1234", "1", 1);
  auto b = paper("ABCD1234", "1", 1);
  EXPECT_EQ(deduplicate_papers({a, b}).size(), 2u);
  auto c = paper("ATT1", "1", 2);
  auto d = paper("ATT2", "1", 1);
  c.itemKey = d.itemKey = "ITEM0001";
  const auto out = deduplicate_papers({c, d});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].attachmentKey, "ATT1");
}

}  // namespace
}  // namespace tavrin::zotero
