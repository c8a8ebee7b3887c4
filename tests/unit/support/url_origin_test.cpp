// Origins and host kinds: what the access table and the navigation policy compare.
#include <gtest/gtest.h>

#include <string>

#include "support/url.hpp"

namespace url = tavrin::support::url;

namespace {

// A failed parse is reported with EXPECT_TRUE because the ASSERT macros return without a value and
// cannot stand in a function that returns one. The value is taken either way, so inputs given to
// this helper must parse.
url::Url parse(const char* text) {
  auto parsed = url::parse_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return std::move(parsed).value();
}

struct OriginCase {
  const char* input;
  const char* origin;
};

class UrlOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(UrlOriginTest, Serializes) {
  EXPECT_EQ(parse(GetParam().input).origin().serialize(), GetParam().origin) << GetParam().input;
}

// A port that is the default of its scheme (443, 80, 21) is dropped, while 8443 and 81 stay. User
// name, password, path, query and fragment leave no trace. In 0x7f.1 the hexadecimal part is 127
// and the last part fills the remaining three bytes, giving 127.0.0.1. A blob URL answers with the
// origin of the https URL inside it, but with null when the inner text is a file or ws URL or does
// not parse.
INSTANTIATE_TEST_SUITE_P(
    Origins, UrlOriginTest,
    testing::Values(OriginCase{"https://Example.COM:443/a?b#c", "https://example.com"},
                    OriginCase{"https://example.com:8443/", "https://example.com:8443"},
                    OriginCase{"http://user:pw@[::1]:80/", "http://[::1]"},
                    OriginCase{"ws://bücher.example:81/", "ws://xn--bcher-kva.example:81"},
                    OriginCase{"ftp://0x7f.1:21/", "ftp://127.0.0.1"},
                    OriginCase{"file:///home/a", "null"}, OriginCase{"about:blank", "null"},
                    OriginCase{"sc://host:1/", "null"},
                    OriginCase{"blob:https://example.com:443/uuid", "https://example.com"},
                    OriginCase{"blob:file:///x", "null"},
                    OriginCase{"blob:ws://example.com/x", "null"},
                    OriginCase{"blob:not a url", "null"}));

TEST(UrlOriginTest, DefaultPortAndOmittedPortAreOneOrigin) {
  EXPECT_EQ(parse("https://example.com:443/a").origin(), parse("https://example.com/b").origin());
  EXPECT_FALSE(parse("https://example.com:444/").origin() ==
               parse("https://example.com/").origin());
  EXPECT_FALSE(parse("http://example.com/").origin() == parse("https://example.com/").origin());
}

// Equality is deliberately not reflexive here, so == cannot be used to recognise an opaque origin;
// the opaque flag tells it. Code that looks up origins by equality will not find an opaque one
// again.
TEST(UrlOriginTest, AnOpaqueOriginEqualsNothingNotEvenItself) {
  const auto origin = parse("data:text/plain,x").origin();
  EXPECT_TRUE(origin.opaque);
  EXPECT_FALSE(origin == origin);
}

struct HostCase {
  const char* input;
  url::HostKind kind;
  const char* host;  // nullptr: no host
};

class UrlHostKindTest : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostKindTest, IsQueryable) {
  const HostCase& c = GetParam();
  const auto u = parse(c.input);
  EXPECT_EQ(u.host_kind(), c.kind) << c.input;
  if (c.host == nullptr) {
    EXPECT_FALSE(u.host().has_value()) << c.input;
  } else {
    EXPECT_EQ(u.host(), c.host) << c.input;
  }
}

// In [0:0::1:0:0] five groups are written, so :: stands for three zeros; together with the two
// before it they make the run of five that the output shortens to ::. The full-width ０Ｘ７ｆ is
// mapped to 0x7f before the check for IPv4, so it ends as 127.0.0.1. An opaque host is neither
// lowercased nor decoded, even around the malformed %zz, but ü becomes its UTF-8 bytes C3 BC in
// escaped form.
INSTANTIATE_TEST_SUITE_P(
    Hosts, UrlHostKindTest,
    testing::Values(HostCase{"https://ExAmple.com./", url::HostKind::domain, "example.com."},
                    HostCase{"https://faß.de/", url::HostKind::domain, "xn--fa-hia.de"},
                    // UTS #46 without STD3 rules or hyphen checks, as the URL Standard asks.
                    HostCase{"http://♥.com/", url::HostKind::domain, "xn--g6h.com"},
                    HostCase{"http://-é.com/", url::HostKind::domain, "xn----bga.com"},
                    HostCase{"http://日本{x}.jp/", url::HostKind::domain, "xn--{x}-s08fl0d.jp"},
                    HostCase{"http://Ａ。ｂ/", url::HostKind::domain, "a.b"},
                    HostCase{"https://０Ｘ７ｆ.1/", url::HostKind::ipv4, "127.0.0.1"},
                    HostCase{"https://[0:0::1:0:0]/", url::HostKind::ipv6, "[::1:0:0]"},
                    HostCase{"sc://Ex%41mple%zz/", url::HostKind::opaque, "Ex%41mple%zz"},
                    HostCase{"sc://ü/", url::HostKind::opaque, "%C3%BC"},
                    HostCase{"file://localhost/x", url::HostKind::empty, ""},
                    HostCase{"sc:///x", url::HostKind::empty, ""},
                    HostCase{"sc:/x", url::HostKind::none, nullptr},
                    HostCase{"mailto:a@b.c", url::HostKind::none, nullptr}));

}  // namespace
