#include "app_manifest/open_url_allow_list.hpp"

#include <gtest/gtest.h>

namespace tavrin::app_manifest {
namespace {

const OpenUrlAllowList& list() {
  static const auto l =
      build_open_url_allow_list({"tavrin.test",
                                 "quenlo.test",
                                 {"open.weixin.test", "mp.weixin.test", "pay.weixin.test",
                                  "openapi.pay.test", "render.pay.test", "qr.pay.test"}});
  return l;
}

struct Case {
  std::string url;
  bool allowed;
};

TEST(OpenUrlAllowList, ElevenPatternsInOrder) {
  ASSERT_EQ(list().allow.size(), 11u);
  EXPECT_EQ(list().allow[0], "https://tavrin.test/*");
  EXPECT_EQ(list().allow[1], "https://*.tavrin.test/*");
  EXPECT_EQ(list().allow[3], "https://*.quenlo.test/*");
  EXPECT_EQ(list().allow[10], "ms-settings:notifications");
  EXPECT_TRUE(list().deny.empty());
}

TEST(OpenUrlAllowList, UrlsAreMatchedAsSent) {
  const std::vector<Case> cases = {
      {"https://tavrin.test/a/b/c?q=1&r=2#frag", true},
      {"https://tavrin.test/", true},
      {"https://tavrin.test", false},
      {"https://tavrin.test:443/", false},
      {"HTTPS://tavrin.test/", false},
      {"http://tavrin.test/", false},
      {"https://a.b.tavrin.test/x", true},
      {"https://a.b.quenlo.test/", true},
      {"https://.tavrin.test/", false},
      {"https://a..tavrin.test/", false},
      {"https://user@tavrin.test/", false},
      {"https://evil.test/https://tavrin.test/", false},
      {"https://evil.test/?u=https://x.tavrin.test/", false},
      {"https://x_y.tavrin.test/", false},
      {"https://eviltavrin.test/", false},
      {"https://qr.pay.test/abc", true},
      {"https://sub.qr.pay.test/abc", false},
      {"ms-settings:notifications", true},
      {"ms-settings:notifications?x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_url_allowed(list().allow, list().deny, c.url, std::nullopt), c.allowed) << c.url;
  }
}

TEST(OpenUrlAllowList, AnApplicationNameIsNeverAllowed) {
  EXPECT_FALSE(open_url_allowed(list().allow, list().deny, "https://tavrin.test/", ""));
  EXPECT_EQ(open_url_refusal("https://tavrin.test/", std::string("firefox")),
            "Not allowed to open url https://tavrin.test/ with firefox");
  EXPECT_EQ(open_url_refusal("", std::nullopt), "Not allowed to open url ");
}

}  // namespace
}  // namespace tavrin::app_manifest
