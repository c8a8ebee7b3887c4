// An install killed with SIGKILL at each moment that matters; the next start's clearing then
// finds the old complete install or the new complete one, and nothing beside it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "updates/install_transaction.hpp"

namespace tavrin::updates::testing {
namespace {

struct CrashCase {
  const char* name;
  InstallPoint point;
  int occurrence;  // the how-manieth call of the point to stop at
  bool new_install_expected;
};

// Runs the install in a child that, at the chosen moment, tells the parent and waits to be killed.
void install_and_kill(const std::vector<std::uint8_t>& archive, const fs::path& root,
                      const CrashCase& c) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    int seen = 0;
    InstallOptions options;
    options.hook = [&](InstallPoint p) {
      if (p != c.point || ++seen != c.occurrence) return;
      (void)::write(ready[1], "!", 1);
      for (;;) ::pause();
    };
    (void)install_update_archive(archive, root, "0.2.0", options);
    ::_exit(3);  // the point was never reached
  }
  ::close(ready[1]);
  char byte = 0;
  const bool stopped = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(stopped) << c.name << ": the install ended before the point";
  ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
}

TEST(InstallCrashPoints, EachPointLeavesOneCompleteInstall) {
  std::vector<Entry> extra{folder("lib")};
  for (int i = 0; i < 40; ++i)
    extra.push_back(file("lib/part" + std::to_string(i), std::string(4096, 'a' + i % 26)));
  const auto archive = tar_gz(install_entries("0.2.0", extra));
  const CrashCase cases[] = {
      {"staging created", InstallPoint::StagingCreated, 1, false},
      {"half extracted", InstallPoint::HalfExtracted, 24, false},
      {"just before the exchange", InstallPoint::BeforeExchange, 1, false},
      {"just after the exchange", InstallPoint::AfterExchange, 1, true},
      {"removing the old tree", InstallPoint::RemovingOldTree, 3, true},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    const fs::path root = tmp.path() / "apps/tavrin";
    make_install(root, "0.1.12");
    const auto old_tree = tree_fingerprint(root);
    // The new install as a clean install of the same archive lays it out.
    const fs::path reference = tmp.path() / "ref/tavrin";
    make_install(reference, "0.1.12");
    ASSERT_TRUE(install_update_archive(archive, reference, "0.2.0"));
    const auto new_tree = tree_fingerprint(reference);

    install_and_kill(archive, root, c);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GT(names_in(root.parent_path()).size(), 1u)
        << c.name << ": the crash left work beside it";
    ASSERT_TRUE(clear_install_leftovers(root)) << c.name;
    EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"tavrin"}) << c.name;
    EXPECT_EQ(tree_fingerprint(root), c.new_install_expected ? new_tree : old_tree) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::updates::testing
