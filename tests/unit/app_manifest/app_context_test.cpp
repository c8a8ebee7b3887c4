#include <gtest/gtest.h>

#include "app_manifest/app_context.hpp"
#include "support/base64.hpp"

namespace tavrin::app_manifest {
namespace {

const AppContext& context() {
  static const AppContext ctx = build_app_context(FrontendAssets::built_in());
  return ctx;
}

TEST(AppContext, IdentityAndVersion) {
  EXPECT_EQ(context().identity.product_name, "Tavrin");
  EXPECT_EQ(context().identity.identifier, "cn.tavrin.desktop");
  EXPECT_EQ(context().version_text(), "0.1.12");
  EXPECT_EQ(context().package.version.major, 0u);
  EXPECT_EQ(context().package.version.minor, 1u);
  EXPECT_EQ(context().package.version.patch, 12u);
  EXPECT_EQ(context().package.authors, "QuenloTech");
  EXPECT_EQ(context().package.package_name, "tavrin-desktop");
}

TEST(AppContext, UpdaterSettingsInOrder) {
  const auto& updater = context().plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = context().updater_endpoint();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with(".tavrin.test/download/desktop/tavrin/latest.json")) << endpoint;
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
}

TEST(AppContext, PublicKeyIsAMinisignPublicKeyFile) {
  const std::string key = context().updater_pubkey();
  ASSERT_EQ(key.size(), 152u);
  auto file = support::base64_decode(key);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  ASSERT_EQ(text.size(), 114u);
  const auto newline = text.find('\n');
  ASSERT_EQ(newline, 56u);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  EXPECT_EQ(text.back(), '\n');
  auto key_line = support::base64_decode(text.substr(57, 56));
  ASSERT_TRUE(key_line);
  ASSERT_EQ(key_line->size(), 42u);
  EXPECT_EQ((*key_line)[0], 'E');
  EXPECT_EQ((*key_line)[1], 'd');  // Ed25519
}

TEST(WindowIcon, RgbaSquareOnATransparentMargin) {
  const auto icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 1024u);
  ASSERT_EQ(icon.height, 1024u);
  ASSERT_EQ(icon.rgba.size(), 1024u * 1024u * 4u);
  std::size_t opaque_inside = 0;
  for (std::uint32_t y = 0; y < 1024; ++y) {
    for (std::uint32_t x = 0; x < 1024; ++x) {
      const auto alpha = icon.rgba[(y * 1024 + x) * 4 + 3];
      const bool inside = x >= 132 && x <= 891 && y >= 132 && y <= 891;
      if (!inside) {
        ASSERT_EQ(alpha, 0) << x << "," << y;
      }
      if (inside && alpha == 255) ++opaque_inside;
    }
  }
  EXPECT_GT(opaque_inside, 500u * 500u);
}

}  // namespace
}  // namespace tavrin::app_manifest
