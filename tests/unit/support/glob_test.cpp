/*
 * Checks glob matching in two stages: a pattern is compiled first, which can fail, and the
 * compiled pattern is then matched against a whole label, so "main" does not match "main-content".
 */
#include "support/glob.hpp"

#include <gtest/gtest.h>

#include <vector>

using tavrin::support::GlobPattern;

namespace {

TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // Inside brackets, a ] in first place and a - in last place are plain characters, and so are *
  // and ?. The final case has many stars and no b in the label; a matcher that tried every split
  // of the a's would take extremely long to say no.
  for (const auto& c : std::vector<Case>{
           {"main", "main", true},
           {"main", "Main", false},
           {"main", "main-content", false},
           {"main*", "main-content", true},
           {"main*", "main", true},
           {"*", "", true},
           {"*", "anything", true},
           {"*-content", "main-content", true},
           {"*-content", "main-content-2", false},
           {"m*n*t", "main-content", true},
           {"m*n*x", "main-content", false},
           {"**a", "aaa", true},
           {"?", "", false},
           {"?", "a", true},
           {"?", "塔", true},  // one character, not one byte
           {"main-??", "main-12", true},
           {"main-??", "main-1", false},
           {"[abc]", "b", true},
           {"[abc]", "d", false},
           {"win[0-9]", "win7", true},
           {"win[0-9]", "winx", false},
           {"[!0-9]x", "ax", true},
           {"[!0-9]x", "5x", false},
           {"[^a]", "b", true},
           {"[^a]", "a", false},
           {"[]]", "]", true},
           {"[!]]", "]", false},
           {"[a-]", "-", true},
           {"[*?]", "*", true},
           {"[*?]", "x", false},
           {"desktop-*", "desktop-settings", true},
           {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
       }) {
    const auto g = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

TEST(Glob, RefusesBrokenPatterns) {
  // "[]" is broken because the ] counts as a member, which leaves the set unclosed; "[z-a]" is a
  // range running backwards.
  for (const char* p : {"[", "[abc", "a[!", "[]", "[z-a]"}) {
    EXPECT_FALSE(GlobPattern::compile(p)) << p;
  }
}

}  // namespace
