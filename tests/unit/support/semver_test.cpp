#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using tavrin::support::SemVer;

namespace {

SemVer v(const char* text) {
  auto r = SemVer::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : SemVer{};
}

TEST(SemVerParse, AcceptsStrictFormsAndKeepsTheirText) {
  for (const char* text :
       {"0.1.12", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
        "1.0.0+001", "18446744073709551615.0.0", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788"}) {
    const auto r = SemVer::parse(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(r->to_string(), text);
  }
  const auto p = v("0.1.12");
  EXPECT_EQ(p.major, 0u);
  EXPECT_EQ(p.minor, 1u);
  EXPECT_EQ(p.patch, 12u);
  EXPECT_TRUE(p.pre_release.empty());
  EXPECT_TRUE(p.build.empty());
}

TEST(SemVerParse, RefusesEverythingElse) {
  for (const char* text : {"",           "v1.0.0",      "V1.0.0",      "=1.0.0",
                           "1.0",        "1",           "1.0.0.0",     "01.0.0",
                           "1.01.0",     "1.0.01",      " 1.0.0",      "1.0.0 ",
                           "1. 0.0",     "1.0.0-",      "1.0.0+",      "1.0.0-01",
                           "1.0.0-a..b", "1.0.0-a.",    "1.0.0-Ä",     "1.0.0+a_b",
                           "1.0.0+a..b", "-1.0.0",      "1.0.0-beta+", "18446744073709551616.0.0",
                           "a.b.c",      "1.0.0-beta 1"}) {
    EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
  }
}

TEST(SemVerOrder, PrecedenceOfTheStandardExample) {
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
}

// Build metadata only breaks ties, after all of precedence.
TEST(SemVerOrder, BuildMetadataIsTheLastTieBreak) {
  struct Pair {
    const char* lower;
    const char* higher;
  };
  for (const auto& [lo, hi] : std::vector<Pair>{
           {"0.1.12", "0.1.12+1"},     // none below some
           {"0.1.12-beta", "0.1.12"},  // a pre-release is below, build or not
           {"0.1.12-beta+9", "0.1.12"},
           {"0.1.12+zzz", "0.1.13"},  // precedence first
           {"0.1.12+1", "0.1.12+2"},  // numeric by value
           {"0.1.12+2", "0.1.12+10"},
           {"0.1.12+9", "0.1.12+a"},  // numeric below alphanumeric
           {"0.1.12+a", "0.1.12+b"},  // ASCII order
           {"0.1.12+B", "0.1.12+a"},
           {"0.1.12+a", "0.1.12+a.1"},  // the shorter list first
           {"0.1.12+1", "0.1.12+01"},   // same value: the longer spelling above
           {"0.1.12-rc.1+z", "0.1.12-rc.2+a"},
       }) {
    EXPECT_LT(v(lo), v(hi)) << lo << " < " << hi;
    EXPECT_GT(v(hi), v(lo)) << hi << " > " << lo;
  }
  EXPECT_EQ(v("1.0.0+a.1"), v("1.0.0+a.1"));
  EXPECT_TRUE(tavrin::support::compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
}

TEST(SemVerOrder, RunningVersionAgainstAMinimum) {
  const auto running = v("0.1.12");
  EXPECT_FALSE(running < v("0.1.12"));
  EXPECT_TRUE(running < v("0.1.13"));
  EXPECT_FALSE(running < v("0.1.12-beta"));
  EXPECT_TRUE(running < v("0.1.12+1"));
}

TEST(SemVerOrder, LargeNumericIdentifiersCompareByValue) {
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-a"));
}

}  // namespace
