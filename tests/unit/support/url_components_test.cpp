// Component access, file URLs as local paths, and the setters that sanitise a URL.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/url.hpp"

namespace url = tavrin::support::url;

namespace {

url::Url parse(const char* text, const url::Url* base = nullptr) {
  auto parsed = url::parse_url(text, base);
  EXPECT_TRUE(parsed.has_value()) << text;
  return std::move(parsed).value();
}

TEST(UrlComponentsTest, EachComponentIsCutFromTheSerialisation) {
  const auto u = parse("HTTPS://us%65r:p:w@Example.com:8443/a/./b/../c%2E?x=1 2#frag ment");
  EXPECT_EQ(u.href(), "https://us%65r:p%3Aw@example.com:8443/a/c%2E?x=1%202#frag%20ment");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.username(), "us%65r");
  EXPECT_EQ(u.password(), "p%3Aw");
  EXPECT_EQ(u.host(), "example.com");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.path(), "/a/c%2E");
  EXPECT_EQ(u.query(), "x=1%202");
  EXPECT_EQ(u.fragment(), "frag%20ment");
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.has_opaque_path());
}

TEST(UrlComponentsTest, AbsentAndEmptyQueryAndFragmentDiffer) {
  const auto none = parse("https://h/p");
  EXPECT_FALSE(none.query().has_value());
  EXPECT_FALSE(none.fragment().has_value());
  const auto empty = parse("https://h/p?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
}

TEST(UrlComponentsTest, PathWithoutHostKeepsItsLeadingEmptySegment) {
  const auto u = parse("web+demo:/.//not-a-host/x?q");
  EXPECT_EQ(u.href(), "web+demo:/.//not-a-host/x?q");
  EXPECT_FALSE(u.host().has_value());
  EXPECT_EQ(u.path(), "//not-a-host/x");
  EXPECT_EQ(parse(std::string(u.href()).c_str()).href(), u.href());
}

TEST(UrlComponentsTest, ResolvesAgainstABaseWithoutItsFragment) {
  const auto base = parse("https://user@h.example/a/b/c?q#f");
  EXPECT_EQ(parse("../d?e", &base).href(), "https://user@h.example/a/d?e");
  EXPECT_EQ(parse("", &base).href(), "https://user@h.example/a/b/c?q");
  EXPECT_EQ(parse("//other/x", &base).href(), "https://other/x");
}

struct PathCase {
  const char* input;
  std::optional<std::string> path;
};

class FileUrlToPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(FileUrlToPathTest, Converts) {
  EXPECT_EQ(url::file_url_to_path(parse(GetParam().input)), GetParam().path) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Paths, FileUrlToPathTest,
                         testing::Values(PathCase{"file:///Users/a/b.pdf", "/Users/a/b.pdf"},
                                         PathCase{"  file:///home/a/My%20Docs/%C3%A9.pdf?q#f\n",
                                                  "/home/a/My Docs/é.pdf"},
                                         PathCase{"FILE://localhost/home/a", "/home/a"},
                                         PathCase{"file:///C:/dir/x", "/C:/dir/x"},
                                         PathCase{"file:///a/%2e%2e/b", "/b"},
                                         PathCase{"file:///a%2Fb", "/a/b"},
                                         PathCase{"file://server/share/x", std::nullopt},
                                         PathCase{"file:///a%00b", std::nullopt},
                                         PathCase{"https://h/x", std::nullopt}));

TEST(UrlSettersTest, StrippingCredentialsQueryAndFragmentLeavesASanitisedUrl) {
  auto u = parse("https://user:secret@example.com:8443/a/b?token=1#top");
  u.set_username("");
  u.set_password("");
  u.set_query(std::nullopt);
  u.set_fragment(std::nullopt);
  EXPECT_EQ(u.href(), "https://example.com:8443/a/b");
  EXPECT_EQ(u.host(), "example.com");
  EXPECT_EQ(u.path(), "/a/b");
  EXPECT_FALSE(u.has_credentials());
}

TEST(UrlSettersTest, UrlsThatCannotCarryCredentialsKeepThem) {
  for (const char* text : {"file:///x", "sc:///x", "mailto:a@b.c"}) {
    auto u = parse(text);
    u.set_username("me");
    u.set_password("pw");
    EXPECT_EQ(u.href(), text);
  }
}

TEST(UrlSettersTest, SettersEncodeLikeTheParser) {
  auto u = parse("sc://h/p");
  u.set_query("a b'#");
  u.set_fragment("x y`");
  u.set_username("a@b");
  EXPECT_EQ(u.href(), "sc://a%40b@h/p?a%20b'%23#x%20y%60");
  ASSERT_TRUE(u.set_host("EXAMPLE.org").has_value());
  EXPECT_EQ(u.host(), "EXAMPLE.org");  // opaque host: kept as written
  auto web = parse("https://h/p");
  ASSERT_TRUE(web.set_host("Bücher.example").has_value());
  EXPECT_EQ(web.href(), "https://xn--bcher-kva.example/p");
  EXPECT_EQ(web.set_host("").error(), "empty host");
}

TEST(UrlSettersTest, DroppingTheFragmentOfAnOpaquePathKeepsItsTrailingSpace) {
  auto u = parse("sc:a b #f");
  EXPECT_EQ(u.path(), "a b%20");
  u.set_fragment(std::nullopt);
  EXPECT_EQ(u.href(), "sc:a b%20");
  EXPECT_EQ(parse("sc:a b%20").href(), u.href());
}

}  // namespace
