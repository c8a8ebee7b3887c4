// Each failure text of the URL parser, reached by one input.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "support/url.hpp"

namespace url = tavrin::support::url;

namespace {

// Each row is one call of the parser: the input, the base to resolve it against, and the error
// text, which must match exactly.
struct FailureCase {
  const char* input;
  const char* base;  // nullptr: no base
  const char* text;
};

class UrlFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(UrlFailureTest, AnswersTheTextThatNamesTheFailure) {
  const FailureCase& c = GetParam();
  std::optional<url::Url> base;
  // A base named in the table must itself be a valid URL, since its result is dereferenced
  // directly. The optional keeps the parsed base alive while the next line passes a pointer to it.
  if (c.base != nullptr) base = *url::parse_url(c.base);
  const auto parsed = url::parse_url(c.input, base ? &*base : nullptr);
  // The streamed message is built only when the assertion fails, so href() is read only when there
  // is a parsed URL.
  ASSERT_FALSE(parsed.has_value()) << c.input << " parsed as " << parsed->href();
  EXPECT_EQ(parsed.error(), c.text) << c.input;
}

// The rows sit close to a limit: 65536 is one more than a 16-bit port can hold, and 256 one more
// than an IPv4 byte. The last label of foo.09 is made of digits, so the host is read as IPv4,
// where the leading 0 means octal and 9 is no octal digit. In a%2Fb the escape is decoded first,
// and the slash it gives is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlFailureTest,
    testing::Values(FailureCase{"http://user@/x", nullptr, "empty host"},
                    FailureCase{"https://", nullptr, "empty host"},
                    FailureCase{"sc://:80/", nullptr, "empty host"},
                    FailureCase{"http://xn--zz.com/", nullptr, "invalid international domain name"},
                    FailureCase{"http://%FF.com/", nullptr, "invalid international domain name"},
                    // A joiner where CheckJoiners refuses it, and a bidi rule broken.
                    FailureCase{"http://a\u200Db.com/", nullptr,
                                "invalid international domain name"},
                    FailureCase{"http://١.com/", nullptr, "invalid international domain name"},
                    FailureCase{"http://example.com:65536/", nullptr, "invalid port number"},
                    FailureCase{"http://example.com:8o/", nullptr, "invalid port number"},
                    FailureCase{"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
                    FailureCase{"http://foo.09/", nullptr, "invalid IPv4 address"},
                    FailureCase{"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
                    FailureCase{"sc://[::1/", nullptr, "invalid IPv6 address"},
                    FailureCase{"http://a<b.com/", nullptr, "invalid domain character"},
                    FailureCase{"http://a%2Fb/", nullptr, "invalid domain character"},
                    FailureCase{"sc://a b/", nullptr, "invalid domain character"},
                    FailureCase{"example.com/path", nullptr, "relative URL without a base"},
                    FailureCase{"", nullptr, "relative URL without a base"},
                    FailureCase{"x", "mailto:a@b.c", "relative URL with a cannot-be-a-base base"}));

// The failed setter must also leave the URL as it was, which the last check on href() holds it to.
TEST(UrlFailureTest, SettingAHostOnAnOpaquePathUrlFails) {
  auto u = *url::parse_url("mailto:a@b.c");
  const auto status = u.set_host("example.com");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "a cannot-be-a-base URL doesn\u2019t have a host to set");
  EXPECT_EQ(u.href(), "mailto:a@b.c");
}

TEST(UrlFailureTest, InputsOver4GbAreRefused) {
  // The limit itself, 4,294,967,295, is accepted and the next value refused. The sum limit + 1
  // needs a std::size_t wider than 32 bits, or it would wrap to 0.
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(url::detail::check_url_size(limit).has_value());
  const auto status = url::detail::check_url_size(limit + 1);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "URLs more than 4 GB are not supported");
}

}  // namespace
