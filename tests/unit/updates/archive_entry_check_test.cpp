// The entry rules on their own, over metadata alone.
#include "updates/archive_entry_check.hpp"

#include <gtest/gtest.h>

namespace tavrin::updates {
namespace {

using K = ArchiveEntryKind;

// The name serves only the failure messages; the entry is what gets checked, and normalized is the
// path the check must answer with.
struct Row {
  const char* name;
  ArchiveEntryInfo entry;
  const char* normalized;  // nullptr: refused
};

TEST(ArchiveEntryCheck, EntryTable) {
  // A link target is judged from the folder that holds the link. For lib/a/b, ../../bin/x climbs
  // two levels to the root and then goes down, so it is accepted; for lib/b, ../../x climbs two
  // levels from a depth of one and leaves the root. A dot dot that follows a name is refused even
  // where it would stay inside, as with x/.. in a/b.
  const Row rows[] = {
      {"plain file", {"bin/tavrin-desktop", K::Regular, 0755, 10, ""}, "bin/tavrin-desktop"},
      {"dot prefix and doubled slash", {"./share//x/./y", K::Regular, 0644, 0, ""}, "share/x/y"},
      {"root folder", {"./", K::Directory, 0755, 0, ""}, ""},
      {"root as a file", {".", K::Regular, 0644, 0, ""}, nullptr},
      {"empty name", {"", K::Regular, 0644, 0, ""}, nullptr},
      {"absolute", {"/etc/passwd", K::Regular, 0644, 0, ""}, nullptr},
      {"dot dot", {"../escape", K::Regular, 0644, 0, ""}, nullptr},
      {"inner dot dot", {"bin/../../x", K::Regular, 0644, 0, ""}, nullptr},
      {"dot dot even when it stays inside", {"bin/../x", K::Regular, 0644, 0, ""}, nullptr},
      {"hard link", {"pw", K::Hardlink, 0644, 0, "/etc/passwd"}, nullptr},
      {"device or fifo", {"dev", K::Other, 0644, 0, ""}, nullptr},
      {"setuid", {"bin/su", K::Regular, 04755, 0, ""}, nullptr},
      {"setgid folder", {"lib", K::Directory, 02755, 0, ""}, nullptr},
      {"sticky is kept out by the mode mask, not refused",
       {"tmp", K::Directory, 01777, 0, ""},
       "tmp"},
      {"link to a sibling", {"lib/libx.so", K::Symlink, 0777, 0, "libx.so.1"}, "lib/libx.so"},
      {"link climbing within", {"lib/a/b", K::Symlink, 0777, 0, "../../bin/x"}, "lib/a/b"},
      {"link climbing out", {"lib/b", K::Symlink, 0777, 0, "../../x"}, nullptr},
      {"link at the top climbing", {"b", K::Symlink, 0777, 0, ".."}, nullptr},
      {"absolute link", {"lib", K::Symlink, 0777, 0, "/tmp"}, nullptr},
      {"empty link", {"lib", K::Symlink, 0777, 0, ""}, nullptr},
      {"dot dot after a name", {"a/l", K::Symlink, 0777, 0, "x/../.."}, nullptr},
      {"dot dot after a name within", {"a/b/l", K::Symlink, 0777, 0, "x/.."}, nullptr},
  };
  for (const auto& row : rows) {
    // A new state for each row keeps the rows independent, because the state carries accepted
    // links and running totals from one entry to the next.
    ArchiveCheckState state;
    auto got = check_archive_entry(row.entry, state, {});
    // The pointer is tested, not the text: the root folder is accepted with an empty normalized
    // path, which must not be taken for a refusal.
    if (row.normalized) {
      ASSERT_TRUE(got) << row.name << ": " << got.error();
      EXPECT_EQ(*got, row.normalized) << row.name;
    } else {
      EXPECT_FALSE(got) << row.name << " was accepted as " << *got;
    }
  }
}

// All four calls share one state, so the link lib accepted first bears on the rest. The spelling
// ./lib//y/z is caught because paths are compared after normalizing, and libx passes because only
// whole path components count, not a shared prefix.
TEST(ArchiveEntryCheck, NothingIsWrittenThroughALinkOfTheArchive) {
  ArchiveCheckState state;
  ASSERT_TRUE(check_archive_entry({"lib", K::Symlink, 0777, 0, "share"}, state, {}));
  EXPECT_FALSE(check_archive_entry({"lib/x", K::Regular, 0644, 1, ""}, state, {}));
  EXPECT_FALSE(check_archive_entry({"./lib//y/z", K::Directory, 0755, 0, ""}, state, {}));
  EXPECT_TRUE(check_archive_entry({"libx", K::Regular, 0644, 1, ""}, state, {}));
}

TEST(ArchiveEntryCheck, CapsOnEntriesAndUnpackedBytes) {
  // The byte cap is inclusive: 60 + 40 reaches exactly 100 and passes, and one more byte is
  // refused.
  const ArchiveLimits limits{.max_entries = 3, .max_unpacked_bytes = 100};
  ArchiveCheckState state;
  EXPECT_TRUE(check_archive_entry({"a", K::Regular, 0644, 60, ""}, state, limits));
  EXPECT_TRUE(check_archive_entry({"b", K::Regular, 0644, 40, ""}, state, limits));
  EXPECT_FALSE(check_archive_entry({"c", K::Regular, 0644, 1, ""}, state, limits))
      << "101 bytes is over the cap";
  // Folders of size 0 leave the byte total alone, so here the fourth entry can be refused only for
  // the cap of three entries.
  ArchiveCheckState counted;
  const std::string names[] = {"d0", "d1", "d2", "d3"};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(check_archive_entry({names[i], K::Directory, 0755, 0, ""}, counted, limits));
  EXPECT_FALSE(check_archive_entry({names[3], K::Directory, 0755, 0, ""}, counted, limits));
  // Sizes come from the archive's headers, so the extremes are tried under the default limits: the
  // largest 64-bit value, and a negative one, which would lower a running total if it were added.
  ArchiveCheckState huge;
  EXPECT_FALSE(check_archive_entry({"h", K::Regular, 0644, INT64_MAX, ""}, huge, {}));
  EXPECT_FALSE(check_archive_entry({"n", K::Regular, 0644, -1, ""}, huge, {}));
}

}  // namespace
}  // namespace tavrin::updates
