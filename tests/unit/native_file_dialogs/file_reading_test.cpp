/*
 * Authorises a file, changes something on disk, then reads it by token to see which changes the
 * second check notices. Each token serves one read, whether that read succeeds or is refused, and
 * it lapses after 300,000 ms on the fake clock. The fixture turns replies into tagged strings, so
 * that a table row can hold either content or an error. The last test races two reads for the same
 * token.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "local_files_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {
namespace {

struct ReadFixture : ::testing::Test {
  LocalFilesFixture fx;
  // A failed authorisation is recorded without stopping the test, and the empty token then makes
  // the read fail as well.
  std::string authorize(const fs::path& path) {
    auto file = authorize_file(*fx.state, path);
    EXPECT_TRUE(file) << file.error();
    return file ? file->token : "";
  }
  // The tags keep an error text from passing for file content: bytes get the prefix "bytes:",
  // other replies stand in angle brackets.
  std::string read(const std::string& token) {
    const auto r = fx.run(read_selected_local_file(*fx.app, *fx.state, token));
    return r.kind == InvokeReply::Kind::Bytes ? "bytes:" + r.data : "<" + r.data + ">";
  }
  void set_mtime(const fs::path& p, std::int64_t s, long ns) {
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    const timespec t[2] = {{0, UTIME_OMIT}, {s, ns}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  }
};

TEST_F(ReadFixture, ChecksTheFileAgainBeforeReadingIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> change;
    std::string reply;
  };
  // Times count in whole milliseconds: 100'999'999 ns is still 100 ms, so same_millisecond passes,
  // while same_size_new_time lies 900 ms later and is refused.
  const std::vector<Case> cases{
      {"unchanged", [](auto&, auto&) {}, "bytes:not really a pdf"},
      {"renamed", [](auto& d, auto& f) { fs::rename(f, d / "other.pdf"); },
       "<无法重新访问所选 PDF：No such file or directory>"},
      {"same_size_new_time", [this](auto&, auto& f) { set_mtime(f, 1'500'000'001, 0); },
       "<所选 PDF 已发生变化，请重新选择。>"},
      {"same_millisecond", [this](auto&, auto& f) { set_mtime(f, 1'500'000'000, 100'999'999); },
       "bytes:not really a pdf"},
      {"new_size",
       [this](auto&, auto& f) {
         write_file(f, "longer content here");
         // Putting the time back leaves the size, now 19 bytes instead of 16, as the difference to
         // notice.
         set_mtime(f, 1'500'000'000, 100'000'000);
       },
       "<所选 PDF 已发生变化，请重新选择。>"},
      {"replaced_by_same_size_same_time_file",
       [this](auto& d, auto& f) {
         // The twin exists beside the original before the rename, so it has another inode. Size
         // and time match, so only the file's identity can give it away.
         write_file(d / "twin", "not really a pdx");
         set_mtime(d / "twin", 1'500'000'000, 100'000'000);
         fs::rename(d / "twin", f);
       },
       "<所选 PDF 已发生变化，请重新选择。>"},
      {"file_replaced_by_link",
       [](auto& d, auto& f) {
         // The link leads to the very same file, with unchanged size and time; only the resolved
         // path differs.
         fs::rename(f, d / "moved.pdf");
         fs::create_symlink(d / "moved.pdf", f);
       },
       "<所选 PDF 路径已发生变化。>"},
      {"parent_replaced_by_link",
       [](auto& d, auto&) {
         fs::rename(d, d.parent_path() / "moved");
         fs::create_directory_symlink(d.parent_path() / "moved", d);
       },
       "<所选 PDF 路径已发生变化。>"},
  };
  for (const auto& c : cases) {
    const fs::path dir = fx.files / c.name;
    const fs::path file = dir / "p.pdf";
    write_file(file, "not really a pdf");
    set_mtime(file, 1'500'000'000, 100'000'000);
    const auto token = authorize(file);
    c.change(dir, file);
    EXPECT_EQ(read(token), c.reply) << c.name;
    // The first read spent the token even where it was refused, so undoing the change would not
    // help the page.
    EXPECT_EQ(read(token), "<本地文件授权已失效，请重新选择。>") << c.name;
  }
}

TEST_F(ReadFixture, EmptyFileAndExpiry) {
  write_file(fx.files / "e.pdf", "");
  EXPECT_EQ(read(authorize(fx.files / "e.pdf")), "bytes:");
  const auto token = authorize(fx.files / "e.pdf");
  // Exactly 300,000 ms later the token is already dead; the limit itself is outside its life.
  fx.clock.advance(std::chrono::milliseconds(300'000));
  EXPECT_EQ(read(token), "<本地文件授权已失效，请重新选择。>");
}

TEST_F(ReadFixture, TwoConcurrentReadsOfOneTokenLetExactlyOneThrough) {
  // A file of 1 MiB stretches the read, giving the two threads more chance to overlap.
  write_file(fx.files / "p.pdf", std::string(1 << 20, 'p'));
  for (int round = 0; round < 20; ++round) {
    const auto token = authorize(fx.files / "p.pdf");
    auto a = std::async(std::launch::async, [&] { return read(token); });
    auto b = std::async(std::launch::async, [&] { return read(token); });
    const std::string ra = a.get(), rb = b.get();
    // Each comparison adds 0 or 1, so 1 means a single winner; the other must get the reply for a
    // spent token.
    const int ok = (ra.rfind("bytes:", 0) == 0) + (rb.rfind("bytes:", 0) == 0);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(ra == "<本地文件授权已失效，请重新选择。>" ||
                rb == "<本地文件授权已失效，请重新选择。>");
  }
}

}  // namespace
}  // namespace tavrin::native_file_dialogs::testing
