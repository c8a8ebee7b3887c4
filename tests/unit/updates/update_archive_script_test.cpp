// The publishing script against the real tools: GNU tar packs, minisign signs, and what it makes
// verifies with `minisign -V` and installs into a byte-identical tree.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "install_fixture.hpp"
#include "updates/install_transaction.hpp"

namespace tavrin::updates::testing {
namespace {

struct Ran {
  int status;
  std::string output;
};

Ran run(const std::string& command) {
  Ran r{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.output.append(buf, n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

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
    fs::create_symlink("libx.so.1", source / "lib/libx.so");
    fs::create_hard_link(source / "lib/libx.so.1", source / "lib/libx-copy.so.1");
    write_text(source / "share" / std::string(140, 'n'), "a name longer than ustar holds");
    auto keys =
        run("minisign -G -W -p " + q(tmp.path() / "key.pub") + " -s " + q(tmp.path() / "key.sec"));
    ASSERT_EQ(keys.status, 0) << keys.output;
  }
  Ran make(const fs::path& folder, const fs::path& out) {
    return run(std::string(TAVRIN_SOURCE_DIR) + "/scripts/make-update-archive " + q(folder) + " " +
               q(tmp.path() / "key.sec") + " " + q(out));
  }
  TempFolder tmp;
  fs::path source = tmp.path() / "build-install";
};

TEST_F(UpdateArchiveScript, SignedArchiveVerifiesAndInstallsTheSameTree) {
  const fs::path out = tmp.path() / "tavrin-0.2.0-linux-x86_64.tar.gz";
  auto made = make(source, out);
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("\"linux-x86_64\": {"), std::string::npos) << made.output;
  EXPECT_NE(made.output.find("trusted comment: tavrin-desktop 0.2.0 linux-x86_64\\n"),
            std::string::npos)
      << made.output;
  auto verified = run("minisign -V -p " + q(tmp.path() / "key.pub") + " -m " + q(out));
  EXPECT_EQ(verified.status, 0) << verified.output;

  const fs::path root = tmp.path() / "apps/tavrin";
  make_install(root, "0.1.12");
  auto installed = install_update_archive(read_bytes(out), root);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(tree_fingerprint(root), tree_fingerprint(source));

  // The same tree gives the same bytes.
  ASSERT_EQ(make(source, tmp.path() / "again.tar.gz").status, 0);
  EXPECT_EQ(read_bytes(out), read_bytes(tmp.path() / "again.tar.gz"));
}

TEST_F(UpdateArchiveScript, RefusesWhatTheUpdaterWouldRefuse) {
  fs::create_directories(tmp.path() / "plain/bin");
  EXPECT_NE(make(tmp.path() / "plain", tmp.path() / "a.tar.gz").status, 0) << "no marker";
  EXPECT_NE(make(source, source / "inside.tar.gz").status, 0) << "output inside the folder";
  fs::create_symlink("/etc", source / "share/etc");
  EXPECT_NE(make(source, tmp.path() / "b.tar.gz").status, 0) << "absolute link";
  fs::remove(source / "share/etc");
  write_text(source / "bin/helper", "x");
  fs::permissions(source / "bin/helper", fs::perms(04755));
  auto setuid = make(source, tmp.path() / "c.tar.gz");
  EXPECT_NE(setuid.status, 0);
  EXPECT_NE(setuid.output.find("setuid"), std::string::npos) << setuid.output;
}

}  // namespace
}  // namespace tavrin::updates::testing
