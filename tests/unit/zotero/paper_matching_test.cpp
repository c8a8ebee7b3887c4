/*
 * Matches papers by MD5 and SHA-1 against the PDF attachments of a fake Zotero whose files lie in
 * a temporary directory. Each test adds items and files, calls the matcher with candidates and
 * checks the matches, their order and how many file addresses were asked for. Those requests stand
 * for files being hashed: a digest taken from the cache needs none. The fixture's cache lives for
 * one test, so repeated calls within it share digests, and tests that need a cold start bring
 * their own.
 */
#include "zotero/paper_matching.hpp"

#include <sys/stat.h>

#include "zotero/attachment_files.hpp"
#include "zotero_test_support.hpp"

namespace tavrin::zotero::testing {
namespace {

class Matching : public ZoteroFixture {
 protected:
  // A parent item with one PDF attachment whose file holds `content`; newer items first.
  DigestPair add_paper(const std::string& item_key, const std::string& att_key,
                       std::uint64_t version, const std::string& modified,
                       const std::string& content) {
    const auto path = temp.path() / (att_key + ".pdf");
    write_file(path, content);
    zotero.add_item(item(item_key, 1, {{"title", item_key}, {"dateModified", modified}}));
    zotero.add_attachment(pdf_attachment(att_key, version, item_key), path.string());
    return *hash_file(path.string());
  }

  // Every call goes through the fixture's cache, so a second call in the same test sees the
  // digests of the first.
  support::Expected<std::vector<ZoteroHashMatch>> match(
      const std::vector<TavrinPaperHash>& candidates) {
    return finish(*app, match_papers(*app, ZoteroEndpoint::at(zotero.origin()), candidates, cache));
  }

  std::size_t file_url_requests() const {
    std::size_t n = 0;
    for (const auto& r : zotero.requests()) n += r.path.ends_with("/file/view/url") ? 1 : 0;
    return n;
  }

  AttachmentHashCache cache;
};

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which a plain char may hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Both digests must belong to the same file, so "p-mixed" finds nothing. Digests are trimmed and
// compared without case, and come back in lower case. A blank id or a malformed digest drops the
// candidate silently, yet " p-a2 " keeps its spaces in the answer. ITEMAAAA is newer, so both of
// its papers come before "p-b", although that one was passed first.
TEST_F(Matching, MatchesByBothDigestsInListingAndCandidateOrder) {
  const auto a = add_paper("ITEMAAAA", "ATTAAAAA", 1, "2024-03-01T00:00:00Z", "%PDF-a");
  const auto b = add_paper("ITEMBBBB", "ATTBBBBB", 1, "2024-02-01T00:00:00Z", "%PDF-b");
  const auto got = match({{"p-b", " " + upper(b.md5) + "\n", upper(b.sha1)},
                          {"p-a1", a.md5, a.sha1},
                          {" p-a2 ", a.md5, a.sha1},
                          {"p-mixed", a.md5, b.sha1},
                          {"   ", a.md5, a.sha1},
                          {"p-short", a.md5.substr(1), a.sha1},
                          {"p-g", "g" + a.md5.substr(1), a.sha1}});
  ASSERT_TRUE(got) << got.error();
  support::OrderedJson out = support::OrderedJson::array();
  for (const auto& m : *got) out.push_back(to_json(m));
  EXPECT_EQ(
      support::to_compact_json(out),
      R"([{"paperId":"p-a1","itemKey":"ITEMAAAA","attachmentKey":"ATTAAAAA","md5":")" + a.md5 +
          R"(","sha1":")" + a.sha1 +
          R"("},{"paperId":" p-a2 ","itemKey":"ITEMAAAA","attachmentKey":"ATTAAAAA","md5":")" +
          a.md5 + R"(","sha1":")" + a.sha1 +
          R"("},{"paperId":"p-b","itemKey":"ITEMBBBB","attachmentKey":"ATTBBBBB","md5":")" + b.md5 +
          R"(","sha1":")" + b.sha1 + R"("}])");
}

TEST_F(Matching, LimitAndNothingToMatch) {
  const TavrinPaperHash invalid{"p", "x", "y"};
  // The limit counts candidates before their digests are looked at: 101 malformed ones are
  // refused, while 100 give an empty answer.
  const auto refused = match(std::vector<TavrinPaperHash>(101, invalid));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "单次最多匹配当前页 100 篇文献。");
  const auto hundred = match(std::vector<TavrinPaperHash>(100, invalid));
  ASSERT_TRUE(hundred);
  EXPECT_TRUE(hundred->empty());
  EXPECT_TRUE(match({})->empty());
  // With no usable candidate the server is not contacted at all, not even for the listing.
  EXPECT_TRUE(zotero.requests().empty());
}

// The wanted file belongs to the newest item, so it is resolved first and the other two are never
// asked for.
TEST_F(Matching, StopsAfterTheLastMatch) {
  const auto first = add_paper("ITEM0001", "ATT00001", 1, "2024-05-01T00:00:00Z", "%PDF-1");
  add_paper("ITEM0002", "ATT00002", 1, "2024-04-01T00:00:00Z", "%PDF-2");
  add_paper("ITEM0003", "ATT00003", 1, "2024-03-01T00:00:00Z", "%PDF-3");
  const auto got = match({{"p", first.md5, first.sha1}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(file_url_requests(), 1u);
  EXPECT_EQ(zotero.count("/api/users/0/items/ATT00002"), 0u);
}

TEST_F(Matching, FilesAreResolvedInListingOrderAndNeverPastTheLastMatch) {
  std::vector<DigestPair> pairs;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    // The month is 9 - i, so paper 1 gets 2024-08 and paper 6 gets 2024-03. With newer items
    // first, the paper numbers are also the listing order.
    pairs.push_back(
        add_paper("ITEM000" + n, "ATT0000" + n, 1, "2024-0" + std::to_string(9 - i), "%PDF-" + n));
  }
  // The digests have the proper lengths and hex digits, so this candidate is searched for rather
  // than dropped. As no file has them, the search must go through all six.
  const TavrinPaperHash unknown{"x", std::string(32, 'a'), std::string(40, 'b')};
  const auto candidate = [&](int paper, std::string id) {
    return TavrinPaperHash{std::move(id), pairs[paper - 1].md5, pairs[paper - 1].sha1};
  };
  struct Case {
    std::string name;
    std::vector<TavrinPaperHash> candidates;
    std::vector<std::string> matched;  // paperIds in answer order
    std::size_t resolved;              // the first this many attachments, in order
  };
  // The work depends on the last needed file, not on how many candidates there are. Papers 4 and 2
  // resolve the first four files, including 1 and 3, which nobody asked for, and the answer is
  // "b", "d" in listing order.
  const std::vector<Case> cases{
      {"one", {candidate(1, "a")}, {"a"}, 1},
      {"the first two", {candidate(2, "b"), candidate(1, "a")}, {"a", "b"}, 2},
      {"a gap", {candidate(4, "d"), candidate(2, "b")}, {"b", "d"}, 4},
      {"one key, many ids", {candidate(3, "c1"), candidate(3, "c2")}, {"c1", "c2"}, 3},
      {"the last and the first", {candidate(6, "f"), candidate(1, "a")}, {"a", "f"}, 6},
      {"one never matches", {candidate(2, "b"), unknown}, {"b"}, 6},
      {"five of six",
       {candidate(5, "e"), candidate(4, "d"), candidate(3, "c"), candidate(2, "b"),
        candidate(1, "a")},
       {"a", "b", "c", "d", "e"},
       5},
  };
  for (const auto& c : cases) {
    // Digests cached by an earlier case would save requests and falsify the count, so each case
    // starts with an empty cache.
    AttachmentHashCache fresh;
    zotero.clear_log();
    const auto got =
        finish(*app, match_papers(*app, ZoteroEndpoint::at(zotero.origin()), c.candidates, fresh));
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    std::vector<std::string> ids;
    for (const auto& m : *got) ids.push_back(m.paperId);
    EXPECT_EQ(ids, c.matched) << c.name;
    std::vector<std::string> asked;
    for (const auto& r : zotero.requests()) {
      if (r.path.ends_with("/file/view/url")) asked.push_back(r.path);
    }
    std::vector<std::string> expected;
    for (std::size_t i = 1; i <= c.resolved; ++i) {
      expected.push_back("/api/users/0/items/ATT0000" + std::to_string(i) + "/file/view/url");
    }
    EXPECT_EQ(asked, expected) << c.name;
  }
}

TEST_F(Matching, SecondCallReadsNoFilesNewVersionHashesAgain) {
  add_paper("ITEM0001", "ATT00001", 1, "2024-05-01T00:00:00Z", "%PDF-1");
  const auto target = add_paper("ITEM0002", "ATT00002", 1, "2024-04-01T00:00:00Z", "%PDF-2");
  ASSERT_EQ(match({{"p", target.md5, target.sha1}})->size(), 1u);
  // Paper 1 is listed first and has to be hashed before paper 2 is reached, which makes two
  // requests for one match.
  EXPECT_EQ(file_url_requests(), 2u);

  // Changed on disk but not in Zotero: the cached digests stand, no file is read.
  write_file(temp.path() / "ATT00002.pdf", "%PDF-changed");
  zotero.clear_log();
  ASSERT_EQ(match({{"p", target.md5, target.sha1}})->size(), 1u);
  EXPECT_EQ(file_url_requests(), 0u);
}

TEST_F(Matching, VersionChangeRehashes) {
  const auto path = temp.path() / "v.pdf";
  write_file(path, "%PDF-old");
  // Must be taken before the file is overwritten below, since both contents use the same path.
  const auto old_pair = *hash_file(path.string());
  zotero.add_item(item("ITEM0001", 1, {{"dateModified", "2024"}}));
  zotero.add_attachment(pdf_attachment("ATT00001", 1, "ITEM0001"), path.string());
  ASSERT_EQ(match({{"p", old_pair.md5, old_pair.sha1}})->size(), 1u);

  // A second server offers the same attachment key with version 2, while the fixture's cache still
  // holds the digests of version 1.
  tavrin::testing::FakeZotero second;
  ASSERT_TRUE(second.start());
  write_file(path, "%PDF-new");
  const auto new_pair = *hash_file(path.string());
  second.add_item(item("ITEM0001", 1, {{"dateModified", "2024"}}));
  second.add_attachment(pdf_attachment("ATT00001", 2, "ITEM0001"), path.string());
  // Asking for both digest pairs tells the two outcomes apart: stale digests would match "old",
  // fresh ones match "new".
  const auto got = finish(*app, match_papers(*app, ZoteroEndpoint::at(second.origin()),
                                             {{"old", old_pair.md5, old_pair.sha1},
                                              {"new", new_pair.md5, new_pair.sha1}},
                                             cache));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].paperId, "new");
  EXPECT_EQ(second.count("/api/users/0/items/ATT00001/file/view/url"), 1u);
}

// Three bad attachments come first by date: a FIFO, a path where no file exists and an attachment
// without a file address. The match on the fourth shows that each was passed over without failing
// the call. Opening a FIFO for reading normally blocks until a writer appears, so a plain open
// would hang here.
TEST_F(Matching, UnreadableAndSpecialFilesAreSkipped) {
  const auto fifo = temp.path() / "fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  zotero.add_item(item("ITEM0001", 1, {{"dateModified", "2024-09"}}));
  zotero.add_attachment(pdf_attachment("ATTFIFO1", 1, "ITEM0001"), fifo.string());
  zotero.add_item(item("ITEM0002", 1, {{"dateModified", "2024-08"}}));
  zotero.add_attachment(pdf_attachment("ATTGONE1", 1, "ITEM0002"),
                        (temp.path() / "gone.pdf").string());
  zotero.add_item(item("ITEM0003", 1, {{"dateModified", "2024-07"}}));
  zotero.add_attachment(pdf_attachment("ATTNOURL", 1, "ITEM0003"));
  const auto good = add_paper("ITEM0004", "ATT00004", 1, "2024-06", "%PDF-good");
  const auto got = match({{"p", good.md5, good.sha1}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].attachmentKey, "ATT00004");
}

TEST_F(Matching, ListingFailureAndPoisonedCache) {
  zotero.set_api_enabled(false);
  // The digests must be well formed, as a call without a usable candidate returns empty before it
  // reaches the server or the cache.
  const TavrinPaperHash valid{"p", std::string(32, 'a'), std::string(40, 'b')};
  const auto refused = match({valid});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Zotero 尚未允许本机其他应用读取文库，请在 Zotero 设置中开启本地 API。");

  // Listing works again from here on, so the second failure comes from the cache alone. A poisoned
  // cache fails the whole call instead of being treated as empty.
  zotero.set_api_enabled(true);
  add_paper("ITEM0001", "ATT00001", 1, "2024", "%PDF-1");
  cache.poison();
  const auto poisoned = match({valid});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Zotero 哈希缓存不可用。");
}

}  // namespace
}  // namespace tavrin::zotero::testing
