#include <gtest/gtest.h>

#include "local_files_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

// What the search must answer, worked out the slow way: the standard recursive iterator
// meets entries in the same order (each folder's as the file system lists them, a folder's
// contents right after it, links not entered); keep the first `limit` visible PDF files, then
// sort them by component.
std::vector<std::string> expected_pdfs(const fs::path& root, std::uint64_t limit) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (kept.size() == limit) break;
    if (entry.is_regular_file() && !entry.is_symlink() && !has_hidden_component(entry.path()) &&
        has_pdf_extension(entry.path())) {
      kept.push_back(entry.path());
    }
  }
  std::stable_sort(kept.begin(), kept.end(), path_less);
  return texts(kept);
}

// Nested folders, folders that hold no PDF at any depth, hidden ones, names that sort apart
// from their prefixes, and one folder too big for a single read of the folder.
fs::path make_tree(const fs::path& root) {
  for (const char* name :
       {"a.pdf", "B.PDF", "a-b.pdf", "notes.txt", "a/x.pdf", "a/b/c/deep.Pdf", "a/b/no.txt",
        "empty-below/d/e/readme.md", "zz/w.pdf", "zz/.h/hidden.pdf", ".dot/v.pdf", "z\xc3\xa9.pdf",
        "Z/z.pdf", "a0/q.pdf"}) {
    write_file(root / name, "%PDF");
  }
  fs::create_directories(root / "empty");
  const std::string padding(60, 'p');
  for (int i = 0; i < 1200; ++i) {
    write_file(root / "big" / (padding + std::to_string(i) + (i % 4 == 0 ? ".txt" : ".pdf")), "");
  }
  return root;
}

TEST(FolderSearch, AnswersTheWalksFirstFilesInComponentOrderForAnyLimit) {
  LocalFilesFixture fx;
  const fs::path root = make_tree(fx.files / "tree");
  const std::size_t all = expected_pdfs(root, UINT64_MAX).size();
  ASSERT_EQ(all, 9u + 900u);
  std::vector<std::uint64_t> limits{all - 1, all, all + 1, UINT64_MAX, 450, 901};
  for (std::uint64_t k = 1; k <= 40; ++k) limits.push_back(k);
  // Walks one after another on one thread, so each also starts from the last one's leftovers.
  for (const std::uint64_t limit : limits) {
    EXPECT_EQ(texts(collect_folder_pdfs(root, limit)), expected_pdfs(root, limit))
        << "limit " << limit;
  }
}

TEST(FolderSearch, PathsKeepTheChosenFolderAsWrittenWithOneTrailingSlashDropped) {
  LocalFilesFixture fx;
  write_file(fx.files / "r" / "s" / "a.pdf", "%PDF");
  const std::string root = (fx.files / "r").native();
  for (const std::string& chosen : {root, root + "/", root + "/./s/.."}) {
    EXPECT_EQ(texts(collect_folder_pdfs(chosen, 10)), expected_pdfs(chosen, 10)) << chosen;
  }
  EXPECT_EQ(texts(collect_folder_pdfs(root + "/", 10)),
            std::vector<std::string>{root + "/s/a.pdf"});
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
