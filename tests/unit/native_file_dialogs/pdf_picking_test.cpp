/*
 * Covers the way from a panel answer to an inspected PDF: turning chosen locations into paths,
 * searching a folder, and checking one file's type, name and time. The folder tests build real
 * trees and compare paths relative to a root, while the panel tests script the headless dialogs
 * and need no files. Hidden entries are skipped by the folder search but accepted when a single
 * file is inspected. Links are likewise treated differently: the search leaves out those it meets
 * inside the folder, and inspection follows them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local_files_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

// Works on the text of the paths without resolving links, so a linked root stays visible in the
// result.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

TEST(FolderSearch, SortsByComponentThenBytes) {
  LocalFilesFixture fx;
  const fs::path root = fx.files / "papers";
  // Components are compared one by one as bytes: "B.pdf" < "a" < "a-b.pdf" < "a.pdf", since B is
  // 0x42, a is 0x61, and '-' comes before '.'. Comparing whole strings would put "a/x.pdf" last,
  // because '/' follows both.
  for (const char* name : {"a.pdf", "a/x.pdf", "B.pdf", "a-b.pdf"}) write_file(root / name, "%PDF");
  EXPECT_EQ(relative(collect_folder_pdfs(root, 100), root),
            (std::vector<std::string>{"B.pdf", "a/x.pdf", "a-b.pdf", "a.pdf"}));
}

TEST(FolderSearch, KeepsVisiblePdfFilesOnly) {
  LocalFilesFixture fx;
  const fs::path root = fx.files / "papers";
  // The first three must be found, in any letter case and at any depth. The others fail on the
  // ending or on a leading dot, be it in the file name or in a folder above it.
  for (const char* name : {"x.PDF", "y.Pdf", "deep/er/z.pdf", "z.pdfx", "z.pdf.txt", "notes.pdf.",
                           ".pdf", ".hidden.pdf", ".sub/in.pdf", "sub/.in/in.pdf"}) {
    write_file(root / name, "%PDF");
  }
  fs::create_directories(root / "book.pdf");  // a folder with the extension
  write_file(fx.files / "outside.pdf", "%PDF");
  // Neither a link to a file nor a link to a folder may lead the search outside the chosen root,
  // even though both targets hold valid names.
  fs::create_symlink(fx.files / "outside.pdf", root / "link.pdf");
  fs::create_directories(fx.files / "other");
  write_file(fx.files / "other" / "o.pdf", "%PDF");
  fs::create_directory_symlink(fx.files / "other", root / "linked");
  ::mkfifo((root / "pipe.pdf").c_str(), 0600);
  // The pipe must be left out by its type, since its name fits and opening a pipe for reading
  // would wait for a writer.
  EXPECT_EQ(relative(collect_folder_pdfs(root, 100), root),
            (std::vector<std::string>{"deep/er/z.pdf", "x.PDF", "y.Pdf"}));
}

TEST(FolderSearch, AChosenFolderInsideAHiddenOneFindsNothingAndALinkedRootIsFollowed) {
  LocalFilesFixture fx;
  // The hidden rule looks at the whole path, so a dot folder above the chosen one is enough to
  // rule out everything below.
  write_file(fx.files / ".private" / "p" / "a.pdf", "%PDF");
  EXPECT_TRUE(collect_folder_pdfs(fx.files / ".private" / "p", 10).empty());
  write_file(fx.files / "real" / "a.pdf", "%PDF");
  fs::create_directory_symlink(fx.files / "real", fx.files / "alias");
  // The result keeps the link's name, "alias", and not the folder it points to.
  EXPECT_EQ(relative(collect_folder_pdfs(fx.files / "alias", 10), fx.files),
            (std::vector<std::string>{"alias/a.pdf"}));
}

TEST(FolderSearch, StopsAtTheLimitAndReadsNothingForZero) {
  LocalFilesFixture fx;
  const fs::path root = fx.files / "many";
  for (int i = 0; i < 50; ++i) write_file(root / ("f" + std::to_string(i) + ".pdf"), "%PDF");
  // Which ten are found depends on the order in which the file system lists them, so only the
  // count and the sorting can be checked.
  const auto ten = collect_folder_pdfs(root, 10);
  EXPECT_EQ(ten.size(), 10u);
  EXPECT_TRUE(std::is_sorted(ten.begin(), ten.end(), path_less));
  EXPECT_TRUE(collect_folder_pdfs(root, 0).empty());
}

TEST(FolderSearch, SkipsAnUnreadableFolder) {
  // Permission bits do not stop root, so the locked folder would be read and its file found.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  LocalFilesFixture fx;
  const fs::path root = fx.files / "r";
  write_file(root / "locked" / "a.pdf", "%PDF");
  write_file(root / "b.pdf", "%PDF");
  fs::permissions(root / "locked", fs::perms::none);
  EXPECT_EQ(relative(collect_folder_pdfs(root, 10), root), (std::vector<std::string>{"b.pdf"}));
  // Without its permissions back, the folder could not be emptied when the temporary tree is
  // removed.
  fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(HiddenRule, LooksAtNormalComponentsOnly) {
  // "." and ".." begin with a dot but are not names, so they do not count as hidden.
  EXPECT_FALSE(has_hidden_component("/a/./b/../c.pdf"));
  EXPECT_TRUE(has_hidden_component("/a/.b/c.pdf"));
  EXPECT_TRUE(has_hidden_component(".x"));
  EXPECT_FALSE(has_hidden_component("/"));
}

// One row of the inspection table. expected_name matters only when error is empty, and then it
// gives both the reported name and, under the case's folder, the canonical path.
struct InspectCase {
  const char* name;
  std::function<fs::path(const fs::path&)> make;  // builds the case in a folder, answers the pick
  std::string error;                              // empty: inspection passes
  std::string expected_name;
};

TEST(Inspection, Table) {
  const std::vector<InspectCase> cases{
      {"plain",
       [](const fs::path& d) {
         write_file(d / "p.pdf", "12345");
         return d / "p.pdf";
       },
       "", "p.pdf"},
      {"hidden_file_is_fine",
       [](const fs::path& d) {
         write_file(d / ".draft.pdf", "1");
         return d / ".draft.pdf";
       },
       "", ".draft.pdf"},
      {"link_to_non_pdf",
       [](const fs::path& d) {
         // The link's target decides: "paper.pdf" resolves to "data.bin" and is refused, while in
         // the next case "paper" resolves to "real.pdf" and passes under that name.
         write_file(d / "data.bin", "1");
         fs::create_symlink(d / "data.bin", d / "paper.pdf");
         return d / "paper.pdf";
       },
       "所选文件不是 PDF。", ""},
      {"link_without_extension_to_pdf",
       [](const fs::path& d) {
         write_file(d / "real.pdf", "1");
         fs::create_symlink(d / "real.pdf", d / "paper");
         return d / "paper";
       },
       "", "real.pdf"},
      {"gone", [](const fs::path& d) { return d / "gone.pdf"; },
       "无法访问所选 PDF：No such file or directory", ""},
      {"folder",
       [](const fs::path& d) {
         // The extension alone would pass, so this row reaches the check for a regular file.
         fs::create_directories(d / "book.pdf");
         return d / "book.pdf";
       },
       "所选位置不是文件。", ""},
      {"invalid_utf8_name",
       [](const fs::path& d) {
         // The byte 0xff never occurs in UTF-8, so this name cannot be reported as text.
         write_file(d / "\xff.pdf", "1");
         return d / "\xff.pdf";
       },
       "无法识别所选 PDF 文件名。", ""},
  };
  for (const auto& c : cases) {
    // A new fixture per row gives each case an empty folder, so names may repeat between rows.
    LocalFilesFixture fx;
    auto r = inspect_local_pdf(c.make(fx.files));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->name, c.expected_name) << c.name;
      EXPECT_EQ(r->path, fs::canonical(fx.files / c.expected_name)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(Inspection, ModificationTimeInMillisecondsAndZeroBefore1970) {
  LocalFilesFixture fx;
  write_file(fx.files / "old.pdf", "1");
  // One day before 1970 would be negative; the unsigned result stops at 0 and does not wrap to a
  // huge number.
  const timespec before[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (fx.files / "old.pdf").c_str(), before, 0), 0);
  EXPECT_EQ(inspect_local_pdf(fx.files / "old.pdf")->last_modified_millis, 0u);
  // The fraction is cut, not rounded: 987'654'321 ns gives 987 ms.
  const timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (fx.files / "old.pdf").c_str(), later, 0), 0);
  EXPECT_EQ(inspect_local_pdf(fx.files / "old.pdf")->last_modified_millis, 1'700'000'000'987u);
  // INT64_MAX seconds times 1000 does not fit in 64 bits, so the result stays at the maximum.
  EXPECT_EQ(modified_millis(INT64_MAX, 999'999'999), UINT64_MAX);
}

TEST(PanelAnswers, FileUrlsBecomePathsAndOtherUrlsAreRefused) {
  using platform::ChosenLocation;
  // Percent escapes are decoded, and a host is accepted if it is empty or "localhost"; "server"
  // below names another machine.
  EXPECT_EQ(*file_path_to_path_buf(ChosenLocation::from_url("file:///tmp/a%20b.pdf")),
            fs::path("/tmp/a b.pdf"));
  EXPECT_EQ(*file_path_to_path_buf(ChosenLocation::from_url("file://localhost/x.pdf")),
            fs::path("/x.pdf"));
  for (const char* url : {"file://server/x.pdf", "https://a/x.pdf", "not a url"}) {
    auto r = file_path_to_path_buf(ChosenLocation::from_url(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "所选位置不是本地文件路径。");
  }
}

TEST(Picking, KindsLimitsAndPanels) {
  LocalFilesFixture fx;
  // The kind must match exactly, with no folding of case and no trimming. The check comes before
  // the panel, as the empty request list shows.
  for (const char* kind : {"Files", "FOLDER", " files", "file"}) {
    auto r = fx.run(pick_local_pdf_paths(*fx.app, kind, 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "不支持的本地选择模式。");
  }
  EXPECT_TRUE(fx.dialogs->requests().empty());

  // Given in reverse order to show that the limit keeps the first three as the panel listed them,
  // without sorting.
  fx.dialogs->choose_files({"/e.pdf", "/d.pdf", "/c.pdf", "/b.pdf", "/a.pdf"});
  EXPECT_EQ(*fx.run(pick_local_pdf_paths(*fx.app, "files", 3)),
            (std::vector<fs::path>{"/e.pdf", "/d.pdf", "/c.pdf"}));
  const auto request = fx.dialogs->requests().back();
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "PDF");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"pdf"});

  fx.dialogs->choose_files({"/a.pdf"});
  EXPECT_TRUE(fx.run(pick_local_pdf_paths(*fx.app, "files", 0))->empty());  // the panel still opens
  EXPECT_EQ(fx.dialogs->requests().size(), 2u);

  // Cancelling is an empty success, not an error.
  fx.dialogs->cancel_next(HeadlessDialogs::Kind::Folder);
  EXPECT_TRUE(fx.run(pick_local_pdf_paths(*fx.app, "folder", 5))->empty());

  // One location that is no local file fails the whole pick; the good path before it is not
  // returned.
  fx.dialogs->script(
      HeadlessDialogs::Kind::Files,
      std::vector<platform::ChosenLocation>{platform::ChosenLocation::from_path("/ok.pdf"),
                                            platform::ChosenLocation::from_url("https://x/y.pdf")});
  EXPECT_EQ(fx.run(pick_local_pdf_paths(*fx.app, "files", 5)).error(),
            "所选位置不是本地文件路径。");

  fx.dialogs->script(HeadlessDialogs::Kind::Files, HeadlessDialogs::Fail{"no display"});
  EXPECT_EQ(fx.run(pick_local_pdf_paths(*fx.app, "files", 5)).error(),
            "打开本地选择对话框失败：no display");
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
