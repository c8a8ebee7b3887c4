// The publishing script against the real tools: GNU tar packs, minisign signs, and what it makes
// verifies with `minisign -V` and installs into a byte-identical tree.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "install_fixture.hpp"
#include "updates/install_transaction.hpp"

namespace tavrin::updates::testing {
namespace {

// The status is the exit code, or -1 when the command could not be started or did not exit
// normally. Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
struct Ran {
  int status;
  std::string output;
};

// The command goes through the shell, so paths in it must be quoted first. Error output is joined
// to normal output because the tests look for the script's refusals in the same text.
Ran run(const std::string& command) {
  Ran r{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  // The pipe is read to its end before pclose. Closing it earlier could stop a command that still
  // has output to write.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.output.append(buf, n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes keep spaces and $ from the shell. A path that itself holds a single quote would
// end the quoting early, so the names used here must have none.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class UpdateArchiveScript : public ::testing::Test {
 protected:
  void SetUp() override {
    make_install(source, "0.2.0");
    fs::create_directories(source / "lib");
    write_text(source / "lib/libx.so.1", "library");
    // The link is relative, so it still points to its neighbour after the tree is installed under
    // another root.
    fs::create_symlink("libx.so.1", source / "lib/libx.so");
    fs::create_hard_link(source / "lib/libx.so.1", source / "lib/libx-copy.so.1");
    // The ustar header has 100 bytes for a name and can move only leading folders to its prefix
    // field. A single name of 140 characters fits neither way, so tar must use an extension that
    // the updater has to read.
    write_text(source / "share" / std::string(140, 'n'), "a name longer than ustar holds");
    // The -W option makes a secret key without a password, so that signing never stops to ask for
    // one.
    auto keys =
        run("minisign -G -W -p " + q(tmp.path() / "key.pub") + " -s " + q(tmp.path() / "key.sec"));
    ASSERT_EQ(keys.status, 0) << keys.output;
  }
  // The script is told through the environment which checking program to use. Its arguments are
  // the folder to pack, the secret key and the archive to write.
  Ran make(const fs::path& folder, const fs::path& out) {
    return run("TAVRIN_CHECK_UPDATE_ARCHIVE=" + q(TAVRIN_CHECK_UPDATE_ARCHIVE) + " " +
               std::string(TAVRIN_SOURCE_DIR) + "/scripts/make-update-archive " + q(folder) + " " +
               q(tmp.path() / "key.sec") + " " + q(out));
  }
  // Must come before the source folder, whose initializer builds on its path.
  TempFolder tmp;
  fs::path source = tmp.path() / "build-install";
};

TEST_F(UpdateArchiveScript, SignedArchiveVerifiesAndInstallsTheSameTree) {
  const fs::path out = tmp.path() / "tavrin-0.2.0-linux-x86_64.tar.gz";
  auto made = make(source, out);
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("\"linux-x86_64\": {"), std::string::npos) << made.output;
  // The output holds a backslash and an n here, not a line break, because the signature text is
  // printed inside a JSON string.
  EXPECT_NE(made.output.find("trusted comment: tavrin-desktop 0.2.0 linux-x86_64\\n"),
            std::string::npos)
      << made.output;
  auto verified = run("minisign -V -p " + q(tmp.path() / "key.pub") + " -m " + q(out));
  EXPECT_EQ(verified.status, 0) << verified.output;

  const fs::path root = tmp.path() / "apps/tavrin";
  // An older install is in place first, so this tests a replacement and not an install into an
  // empty folder.
  make_install(root, "0.1.12");
  auto installed = install_update_archive(read_bytes(out), root, "0.2.0");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(tree_fingerprint(root), tree_fingerprint(source));
  // The hard link pair is packed as two files, since the updater refuses hard-link entries.
  EXPECT_EQ(fs::hard_link_count(root / "lib/libx-copy.so.1"), 1u);
  EXPECT_EQ(fs::hard_link_count(root / "lib/libx.so.1"), 1u);

  // The same tree gives the same bytes.
  ASSERT_EQ(make(source, tmp.path() / "again.tar.gz").status, 0);
  // Nothing that differs between two runs, such as the time of packing, may get into the archive.
  EXPECT_EQ(read_bytes(out), read_bytes(tmp.path() / "again.tar.gz"));
}

// Each row spoils a sound install folder one way the updater's own check refuses; the script
// refuses it with that check's words and leaves no archive to publish.
TEST_F(UpdateArchiveScript, RefusesWhatTheUpdaterWouldRefuse) {
  const fs::path out = tmp.path() / "out.tar.gz";
  auto marker = [](const fs::path& dir, const std::string& text) {
    write_text(dir / kInstallMarkerName, text);
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* says;
  };
  const Row rows[] = {
      {"no marker", [](const fs::path& d) { fs::remove(d / kInstallMarkerName); },
       "holds no Tavrin Desktop marker file"},
      {"a marker that is a link",
       [](const fs::path& d) {
         // The marker's text can still be read through the link, so the row fails only because the
         // marker is not a regular file.
         fs::rename(d / kInstallMarkerName, d / "share/marker");
         fs::create_symlink("share/marker", d / kInstallMarkerName);
       },
       "holds no Tavrin Desktop marker file"},
      {"a marker naming no version",
       [&](const fs::path& d) { marker(d, std::string(kInstallMarkerLine) + "\n"); },
       "names no version"},
      {"a marker naming no semantic version",
       [&](const fs::path& d) { marker(d, std::string(kInstallMarkerLine) + "\nversion=v0.2\n"); },
       "is not a strict semantic version"},
      {"program not executable",
       [](const fs::path& d) { fs::permissions(d / "bin/tavrin-desktop", fs::perms(0644)); },
       "holds no executable program"},
      {"program is a link",
       [](const fs::path& d) {
         // The same idea for the program: the link leads to a sound executable, and being a link
         // is its only fault.
         fs::rename(d / "bin/tavrin-desktop", d / "bin/real");
         fs::create_symlink("real", d / "bin/tavrin-desktop");
       },
       "holds no executable program"},
      {"absolute link", [](const fs::path& d) { fs::create_symlink("/etc", d / "share/etc"); },
       "points to an absolute path"},
      {"climbing link",
       [](const fs::path& d) { fs::create_symlink("../../../etc", d / "share/up"); },
       "points outside the install folder"},
      {"setuid file",
       [](const fs::path& d) {
         write_text(d / "bin/helper", "x");
         fs::permissions(d / "bin/helper", fs::perms(04755));
       },
       "is setuid or setgid"},
      {"setgid folder",
       [](const fs::path& d) {
         fs::create_directories(d / "share/group");
         fs::permissions(d / "share/group", fs::perms(02755));
       },
       "is setuid or setgid"},
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0); },
       "is a device, FIFO or socket"},
      {"socket, which tar would leave out",
       [](const fs::path& d) {
         // Binding is what creates the socket's file in the folder. Closing the descriptor later
         // does not remove that file, so the script still meets it.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // A failing ASSERT inside a row's function leaves that function only. The loop goes on,
         // and the row's own checks then fail too.
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string at = (d / "share/sock").string();
         // The path must be shorter than the field. The address was zeroed, so the bytes after the
         // copied path end it.
         ASSERT_LT(at.size(), sizeof address.sun_path);
         std::copy(at.begin(), at.end(), address.sun_path);
         const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(fd);
         ASSERT_EQ(bound, 0);
       },
       "share/sock is a socket, which tar leaves out"},
      {"device",
       [](const fs::path& d) {
         // Tests run as root, who may make one.
         ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
       },
       "is a device, FIFO or socket"},
      {"more entries than the updater unpacks",
       [](const fs::path& d) {
         // The 50'000 files alone reach the limit exactly. The folder that holds them and the rest
         // of the install push the count over it.
         fs::create_directories(d / "many");
         for (int i = 0; i < 50'000; ++i) std::ofstream(d / "many" / std::to_string(i));
       },
       "the archive has more than 50000 entries"},
  };
  for (const auto& row : rows) {
    const fs::path folder = tmp.path() / "spoilt";
    // Each row starts from a new copy, so the damage done by one row cannot cause the refusal
    // expected of the next.
    fs::remove_all(folder);
    // Without copy_symlinks the links would be followed and copied as files, and the folder would
    // no longer match the sound install.
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    row.spoil(folder);
    auto made = make(folder, out);
    EXPECT_EQ(made.status, 1) << row.name << ": " << made.output;
    EXPECT_NE(made.output.find(row.says), std::string::npos) << row.name << ": " << made.output;
    // The output path is the same for all rows, so an archive left by one row would also fail the
    // rows after it.
    EXPECT_FALSE(fs::exists(out)) << row.name << ": an archive is left to publish";
    EXPECT_FALSE(fs::exists(out.string() + ".minisig")) << row.name;
  }
  EXPECT_NE(make(tmp.path() / "missing", out).status, 0) << "no folder";
  // An archive written into the folder being packed would become part of its own input, so the
  // script refuses that place even though the folder itself is sound.
  auto inside = make(source, source / "inside.tar.gz");
  EXPECT_NE(inside.status, 0);
  EXPECT_NE(inside.output.find("outside the install folder"), std::string::npos) << inside.output;
}

}  // namespace
}  // namespace tavrin::updates::testing
