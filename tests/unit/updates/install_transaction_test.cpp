// Installing an update archive over a real install folder: hostile archives change nothing and
// leave nothing, a sound one replaces the folder whole.
#include "updates/install_transaction.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "install_fixture.hpp"

namespace tavrin::updates::testing {
namespace {

// SetUp lays out tmp/apps/tavrin as a real 0.1.12 install and an empty tmp/outside. The
// fingerprint is taken last, so a test that changes root itself must rebuild it before comparing
// with it again.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install is the only thing in apps, so a staging folder, an old tree or a file written
    // through ".." shows up as a second name in the listing.
    apps = tmp.path() / "apps";
    root = apps / "tavrin";
    outside = tmp.path() / "outside";
    fs::create_directories(outside);
    make_install(root, "0.1.12");
    before = tree_fingerprint(root);
  }
  // The install folder is as it was, nothing lies beside it, nothing reached the outside.
  void expect_untouched(const std::string& what) {
    // These are EXPECT checks, so one bad case reports all three findings and the caller's loop
    // goes on.
    EXPECT_EQ(tree_fingerprint(root), before) << what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tavrin"}) << what;
    EXPECT_TRUE(fs::is_empty(outside)) << what;
  }
  TempFolder tmp;
  fs::path apps, root, outside;
  std::string before;
};

// All cases run against the same root without a rebuild. That works because each refusal must
// leave the tree as SetUp made it.
TEST_F(InstallTest, HostileArchivesChangeNothingAndLeaveNothing) {
  // Device and fifo share the kind Other, so the libarchive file type at the end tells them apart.
  Entry device{"dev/null", ArchiveEntryKind::Other, 0644, {}, {}, AE_IFCHR};
  Entry fifo{"pipe", ArchiveEntryKind::Other, 0644, {}, {}, AE_IFIFO};
  Entry hard{"passwd", ArchiveEntryKind::Hardlink, 0644, {}, "/etc/passwd"};
  std::vector<Entry> many;
  // The names f/0 to f/99999 are all different and the files are empty, so neither a repeated name
  // nor file content gives a ground for refusal.
  for (int i = 0; i < 100'000; ++i) many.push_back(file("f/" + std::to_string(i), ""));
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    ArchiveLimits limits;
    const char* offered = "0.2.0";  // the manifest's version
    // When null, only the mention of the root path is checked in the error.
    const char* says = nullptr;     // a text the refusal must hold
  };
  // Most rows add one bad entry to install_entries, the helper whose archives the next test
  // installs. Rows that spell out their entries break the marker or the program itself. From a
  // folder directly inside apps, "bin/../../../outside/escape" climbs to tmp and lands in outside,
  // while "../escape" lands in apps. The bomb unpacks to 50,331,648 bytes against a limit of
  // 33,554,432; the header row announces 4,294,967,297 bytes but carries none.
  const Case cases[] = {
      {"dot dot", install_entries("0.2.0", {file("../escape", "x")}), {}},
      {"deep dot dot", install_entries("0.2.0", {file("bin/../../../outside/escape", "x")}), {}},
      {"absolute path", install_entries("0.2.0", {file((outside / "abs").string(), "x")}), {}},
      {"link to outside, then a file through it",
       install_entries("0.2.0", {symlink("lib", outside.string()), file("lib/evil", "x")}),
       {}},
      {"link to /tmp", install_entries("0.2.0", {symlink("tmp", "/tmp")}), {}},
      {"relative link escaping",
       install_entries("0.2.0", {symlink("share/up", "../../outside")}),
       {}},
      {"hard link to /etc/passwd", install_entries("0.2.0", {hard}), {}},
      {"device", install_entries("0.2.0", {folder("dev"), device}), {}},
      {"fifo", install_entries("0.2.0", {fifo}), {}},
      {"setuid file", install_entries("0.2.0", {file("bin/helper", "x", 04755)}), {}},
      {"100,000 empty files", install_entries("0.2.0", many), {}},
      {"a header announcing more than the size cap",
       install_entries("0.2.0",
                       {Entry{"big", ArchiveEntryKind::Regular, 0644, {}, {}, 0, (4ll << 30) + 1}}),
       {}},
      {"compressed bomb",
       install_entries("0.2.0", {file("zeros", std::string(48 << 20, '\0'))}),
       {.max_entries = 100, .max_unpacked_bytes = 32 << 20}},
      {"no marker", {folder("bin"), file("bin/tavrin-desktop", "x", 0755)}, {}},
      {"program not executable",
       {file(std::string(kInstallMarkerName), std::string(kInstallMarkerLine) + "\n"),
        file("bin/tavrin-desktop", "x", 0644)},
       {}},
      {"program is a link",
       {file(std::string(kInstallMarkerName), std::string(kInstallMarkerLine) + "\n"),
        file("bin/real", "x", 0755), symlink("bin/tavrin-desktop", "real")},
       {}},
      {"duplicate entry", install_entries("0.2.0", {file("share/notes.txt", "again")}), {}},
      {"an older release under a newer version",
       install_entries("0.1.10"),
       {},
       "0.2.0",
       "the update archive holds version 0.1.10, but the update manifest offers version 0.2.0"},
      {"offered with build metadata the archive lacks",
       install_entries("0.2.0"),
       {},
       "0.2.0+1",
       "the update archive holds version 0.2.0, but the update manifest offers version 0.2.0+1"},
      {"a marker naming no version",
       {file(std::string(kInstallMarkerName), std::string(kInstallMarkerLine) + "\n"),
        file("bin/tavrin-desktop", "x", 0755)},
       {},
       "0.2.0",
       "the update archive names no version"},
      {"not an archive", {}, {}},
  };
  for (const auto& c : cases) {
    // An empty entry list marks the row that needs raw bytes instead: packing it would give a
    // well-formed archive with nothing inside.
    auto bytes =
        c.entries.empty() ? std::vector<std::uint8_t>{'n', 'o', 'p', 'e'} : tar_gz(c.entries);
    auto st = install_update_archive(bytes, root, c.offered, {.limits = c.limits});
    EXPECT_FALSE(st) << c.name << " was installed";
    expect_untouched(c.name);
    // The error text exists only after a refusal, so it is not read when a case was wrongly
    // installed.
    if (!st) {
      EXPECT_NE(st.error().find(root.string()), std::string::npos) << st.error();
      if (c.says) {
        EXPECT_NE(st.error().find(c.says), std::string::npos) << st.error();
      }
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

// The wanted tree is built with plain file calls rather than by unpacking, then compared by
// fingerprint. The two trees lie at different paths, so the fingerprint must not depend on where a
// tree is.
TEST_F(InstallTest, ASoundArchiveReplacesTheFolderWhole) {
  make_install(tmp.path() / "expected", "0.2.0");
  fs::create_directories(tmp.path() / "expected/lib");
  write_text(tmp.path() / "expected/lib/libx.so.1", "lib");
  fs::create_symlink("libx.so.1", tmp.path() / "expected/lib/libx.so");
  // From lib, "../bin/tavrin-desktop" stays inside the root, so ".." in a link target is no ground
  // for refusal by itself. The hostile "../../outside" in share does leave the root.
  fs::create_symlink("../bin/tavrin-desktop", tmp.path() / "expected/lib/program");
  const auto expected = tree_fingerprint(tmp.path() / "expected");
  // Both ways of swapping the folders must end in the same tree.
  for (bool exchange : {true, false}) {
    auto archive = tar_gz(install_entries(
        "0.2.0", {folder("lib"), file("lib/libx.so.1", "lib"), symlink("lib/libx.so", "libx.so.1"),
                  symlink("lib/program", "../bin/tavrin-desktop")}));
    ASSERT_TRUE(install_update_archive(archive, root, "0.2.0", {.use_exchange = exchange}))
        << (exchange ? "exchange" : "renames");
    EXPECT_EQ(tree_fingerprint(root), expected);
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tavrin"}) << "no staging or old tree left";
    EXPECT_EQ(fs::status(root).permissions(), fs::perms(0755)) << "the root keeps its mode";
    fs::remove_all(root);
    // Without going back to 0.1.12, the second pass would start from 0.2.0 and its comparison
    // would hold even if nothing was replaced.
    make_install(root, "0.1.12");
  }
}

// The user change happens in a forked child, so the test process keeps the rights it needs for the
// later checks.
TEST_F(InstallTest, AFolderTheUserCannotWriteAnswersAClearError) {
  // Others need search rights on both folders to reach the install at all. With 0755 they can
  // enter and list but not write, so writing is what fails.
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::permissions(apps, fs::perms(0755));
  const auto archive = tar_gz(install_entries("0.2.0"));
  // Memory is not shared after the fork, so the child's error text comes back through this pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  // The group is changed first, because after setuid the process may no longer change it. The
  // child leaves through _exit, which skips the destructors and exit handlers of its copy of the
  // test.
  if (child == 0) {
    // Tests run as root, whom no mode stops: become a user the folder does not belong to.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto st = install_update_archive(archive, root, "0.2.0");
    std::string text = st ? "installed" : st.error();
    (void)::write(pipe_fds[1], text.data(), text.size());
    ::_exit(st ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  // The loop ends when read returns 0, which needs every write end closed: the parent's just
  // above, the child's by its exit. The buffer has no terminator, so exactly n bytes are appended.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits with 0 for a refusal, 1 if the update was installed and 2 if it could not
  // change user.
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("not writable by this user"), std::string::npos) << text;
  expect_untouched("unwritable");
}

// Names starting with ".tavrin.staging-" or ".tavrin.old-" must go; another program's staging file
// and a folder that merely starts with "tavrin" must stay.
TEST_F(InstallTest, LeftoversBesideTheRootAreClearedAndNothingElse) {
  fs::create_directories(apps / ".tavrin.staging-1-ab/bin");
  write_text(apps / ".tavrin.staging-1-ab/bin/x", "half");
  // For a user other than root, mode 0 blocks listing and deleting inside bin, so a plain
  // recursive delete would stop here.
  fs::permissions(apps / ".tavrin.staging-1-ab/bin", fs::perms(0));
  fs::create_directories(apps / ".tavrin.old-2-cd");
  fs::create_symlink(outside, apps / ".tavrin.old-2-cd/link");
  write_text(outside / "keep", "outside");
  write_text(apps / ".other.staging-3", "not ours");
  fs::create_directories(apps / "tavrin-two");
  ASSERT_TRUE(clear_install_leftovers(root));
  // The vectors compare in order, so names_in has to return sorted names.
  EXPECT_EQ(names_in(apps), (std::vector<std::string>{".other.staging-3", "tavrin", "tavrin-two"}));
  EXPECT_EQ(tree_fingerprint(root), before);
  EXPECT_TRUE(fs::exists(outside / "keep")) << "a link inside a leftover is not followed";
}

TEST(InstallRoot, FoundOnlyFromAMarkedFolder) {
  TempFolder tmp;
  make_install(tmp.path() / "good", "0.1.12");
  make_install(tmp.path() / "wrong-marker", "0.1.12");
  // The marker file is present but its text is different, so its presence alone is not enough.
  write_text(tmp.path() / "wrong-marker" / kInstallMarkerName, "Tavrin Desktop install folders\n");
  make_install(tmp.path() / "no-marker", "0.1.12");
  fs::remove(tmp.path() / "no-marker" / kInstallMarkerName);
  fs::create_directories(tmp.path() / "build/test/src");
  const fs::path good = tmp.path() / "good/bin/tavrin-desktop";
  auto found = install_root_of(good);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, tmp.path() / "good");
  // Besides the two bad markers, these are a build folder, a program directly in a marked root
  // instead of its bin, a relative path, and a path whose root would be "/". The test creates no
  // program at the last four.
  for (const fs::path& exe :
       {tmp.path() / "wrong-marker/bin/tavrin-desktop", tmp.path() / "no-marker/bin/tavrin-desktop",
        tmp.path() / "build/test/src/tavrin-desktop", tmp.path() / "good/tavrin-desktop",
        fs::path("bin/tavrin-desktop"), fs::path("/bin/tavrin-desktop")}) {
    auto refused = install_root_of(exe);
    ASSERT_FALSE(refused) << exe;
    EXPECT_NE(refused.error().find("not running from an install folder"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::updates::testing
