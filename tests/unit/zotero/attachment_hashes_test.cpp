/*
 * Checks the digests of files and streams against the system's md5sum and sha1sum, against known
 * values and against each other, and then the reader of the candidate list. Most of the cases are
 * about where the input ends: at block borders, in files whose stated size is wrong or changes,
 * and in reads that return little at a time. The random contents come from fixed seeds, so a
 * failure can be repeated. The growing file needs fanotify permission events, and its test is
 * skipped without them.
 */
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>

#include "growing_file.hpp"
#include "zotero/attachment_files.hpp"
#include "zotero_test_support.hpp"

namespace tavrin::zotero::testing {
namespace {

// The first word of a command's output.
std::string run_tool(const std::string& command) {
  // The deleter closes the pipe and waits for the command on every way out; unique_ptr does not
  // call it for null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::array<char, 256> buf{};
  std::string out;
  while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  // The tools print the digest, blanks and the file name, so the text up to the first blank is the
  // digest. Without a blank, find gives npos and the whole output is returned.
  return out.substr(0, out.find(' '));
}

// The standard fixes the sequence of mt19937, so the same seed gives the same bytes everywhere.
// Each draw has 32 bits, of which the lowest eight are kept.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Nothing, exactly one block, one byte more and 50 MiB: the sizes where a loop over blocks would
// drop or repeat data.
TEST(HashFile, AgreesWithMd5sumAndSha1sum) {
  tavrin::testing::TempFolder temp;
  for (const std::size_t size :
       {std::size_t{0}, kHashBlockSize, kHashBlockSize + 1, std::size_t{50} << 20}) {
    const auto path = temp.path() / ("f" + std::to_string(size));
    write_file(path, random_bytes(size, static_cast<unsigned>(size)));
    const auto pair = hash_file(path.string());
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->md5, run_tool("md5sum '" + path.string() + "'")) << size;
    EXPECT_EQ(pair->sha1, run_tool("sha1sum '" + path.string() + "'")) << size;
  }
}

TEST(HashFile, ReadsUntilAReadAnswersNothing) {
  // procfs gives its files the size 0, whatever they hold.
  const auto proc = hash_file("/proc/version");
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_EQ(proc->md5, run_tool("md5sum /proc/version"));

  tavrin::testing::TempFolder temp;
  const auto path = temp.path() / "growing.pdf";
  // Starts as a failure and lives outside the block, so the result outlasts the GrowingFile. That
  // object is gone before the size is taken and the tools open the same path.
  support::Expected<DigestPair> pair = support::unexpected(std::string("not hashed"));
  {
    GrowingFile file(path, random_bytes(3 * kHashBlockSize + 5, 1),
                     random_bytes(kHashBlockSize + 7, 2));
    if (!file.available()) GTEST_SKIP() << "fanotify permission events are not available";
    pair = hash_file(path.string());
  }
  ASSERT_TRUE(pair) << pair.error();
  // Makes sure the file really grew: 3 blocks + 5 bytes and 1 block + 7 bytes are 4 blocks + 12.
  // Without this the digests could agree on the first part alone.
  ASSERT_EQ(std::filesystem::file_size(path), 4 * kHashBlockSize + 12);
  EXPECT_EQ(pair->md5, run_tool("md5sum '" + path.string() + "'"));
  EXPECT_EQ(pair->sha1, run_tool("sha1sum '" + path.string() + "'"));
}

TEST(HashFile, EmptyInputDigestsInLowerCase) {
  tavrin::testing::TempFolder temp;
  write_file(temp.path() / "empty", "");
  const auto pair = hash_file((temp.path() / "empty").string());
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(pair->sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Three bytes per read make 33,333 full reads, one of a single byte and then a 0. Only the 0 may
// count as the end; a read shorter than asked for may not.
TEST(HashStream, ShortReadsGiveTheSameDigests) {
  const std::string data = random_bytes(100'000, 7);
  std::size_t at = 0;
  const auto pair = hash_stream([&](char* buf, std::size_t n) -> ssize_t {
    const std::size_t k = std::min<std::size_t>({n, 3, data.size() - at});
    std::copy_n(data.data() + at, k, buf);
    at += k;
    return static_cast<ssize_t>(k);
  });
  tavrin::testing::TempFolder temp;
  write_file(temp.path() / "whole", data);
  EXPECT_EQ(*pair, *hash_file((temp.path() / "whole").string()));
}

TEST(HashFile, FailureTexts) {
  tavrin::testing::TempFolder temp;
  const auto missing = hash_file((temp.path() / "missing.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法打开 Zotero PDF：No such file or directory");
  const auto fifo = temp.path() / "fifo";
  // Opening a pipe without a writer normally waits for one, so the kind of file has to be settled
  // without such a wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto special = hash_file(fifo.string());  // must not block
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error(), "无法打开 Zotero PDF：not a regular file");
  // This device never ends, so it must be refused by its kind before the reading starts.
  EXPECT_FALSE(hash_file("/dev/zero"));
  EXPECT_FALSE(hash_file(temp.path().string()));
  int calls = 0;
  const auto failed = hash_stream([&](char*, std::size_t) -> ssize_t {
    ++calls;
    errno = EINTR;
    return -1;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(calls, 1);  // no retry, also not for an interrupted read
}

// Unlike the API records, candidates have no defaults: each of the three members must be there,
// though it may be empty. Blanks are kept, as in " p1 ". An extra member of an object is dropped,
// but an extra element of an array is a fault.
TEST(ReadCandidates, ObjectAndArrayForms) {
  const auto ok = read_candidates(json::parse(
      R"([{"paperId":" p1 ","md5":"A","sha1":"B","title":"x"},["p2","c","d"],["","",""]])"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].paperId, " p1 ");
  EXPECT_EQ((*ok)[0].md5, "A");
  EXPECT_EQ((*ok)[1].sha1, "d");
  EXPECT_TRUE(read_candidates(json::array())->empty());
  struct Case {
    const char* value;
    const char* reason;
  } cases[] = {
      {R"([{"paperId":"p","md5":"m"}])", "missing field `sha1`"},
      {R"([{}])", "missing field `paperId`"},
      {R"([{"paperId":null,"md5":"m","sha1":"s"}])", "invalid type: null, expected a string"},
      {R"([{"paperId":"p","md5":5,"sha1":"s"}])", "invalid type: integer `5`, expected a string"},
      {R"([["p","m"]])", "invalid length 2, expected struct TavrinPaperHash with 3 elements"},
      {R"([["p","m","s","x"]])", "invalid length 4, expected fewer elements in array"},
      {R"(["p"])", "invalid type: string \"p\", expected struct TavrinPaperHash"},
      {R"({"paperId":"p"})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto got = read_candidates(json::parse(c.value));
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(got.error(), c.reason) << c.value;
  }
}

}  // namespace
}  // namespace tavrin::zotero::testing
