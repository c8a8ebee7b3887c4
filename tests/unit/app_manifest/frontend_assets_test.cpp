#include <gtest/gtest.h>

#include "app_manifest/frontend_assets.hpp"

namespace tavrin::app_manifest {
namespace {

const FrontendAssets& assets() {
  static const FrontendAssets table = FrontendAssets::built_in();
  return table;
}

struct ResolveCase {
  const char* url;
  const char* served_key;
  const char* content_type;
};

TEST(FrontendAssets, ResolvesLocalRequests) {
  const std::string loading = *assets().get("/index.html");
  const bool has_toolbar = assets().get("/toolbar.html").has_value();
  const char* toolbar_key = has_toolbar ? "/toolbar.html" : "/index.html";
  const ResolveCase cases[] = {
      {"tavrin://localhost/", "/index.html", "text/html"},
      {"tavrin://localhost", "/index.html", "text/html"},
      {"tavrin://localhost/toolbar.html?x=1#top", toolbar_key, "text/html"},
      {"tavrin://localhost/toolbar", toolbar_key, "text/html"},
      {"tavrin://localhost/toolbar.html/", toolbar_key, "text/html"},
      {"tavrin://localhost/%74oolbar.html", toolbar_key, "text/html"},
      {"tavrin://localhost/icons", "/index.html", "text/html"},
      {"tavrin://localhost/missing.js", "/index.html", "text/html"},
      {"tavrin://localhost/Toolbar.html", "/index.html", "text/html"},
      {"tavrin://localhost/icons/arrow-up.svg", "/icons/arrow-up.svg", "image/svg+xml"},
      {"tavrin://localhost/public/logo-full.svg", "/index.html", "image/svg+xml"},
      {"tavrin://localhost/utility-controls-compat.js", "/utility-controls-compat.js",
       "text/javascript"},
      {"tavrin://localhost/windows-utility-controls-compat.js",
       "/windows-utility-controls-compat.js", "text/javascript"},
      {"tavrin://elsewhere/icons/arrow-up.svg", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = assets().resolve(c.url);
    ASSERT_TRUE(response) << c.url;
    EXPECT_EQ(response->body, *assets().get(c.served_key)) << c.url;
    EXPECT_EQ(response->content_type, c.content_type) << c.url;
  }
  EXPECT_NE(loading.find("正在打开 Tavrin"), std::string::npos);
}

TEST(FrontendAssets, ModulesAreJavaScript) {
  if (!assets().get("/toolbar-update.mjs"))
    GTEST_SKIP() << "the toolbar module is not built in yet";
  EXPECT_EQ(assets().resolve("tavrin://localhost/toolbar-update.mjs")->content_type,
            "text/javascript");
}

TEST(FrontendAssets, EveryStreamDeclaresAFourMegabyteWindow) {
  ASSERT_GE(assets().size(), 4u);
  for (const auto& entry : assets().entries()) {
    ASSERT_FALSE(entry.brotli.empty());
    // WBITS = 22 is the 1-bit flag 1 followed by the 3-bit value 5, least significant bit first.
    EXPECT_EQ(entry.brotli[0] & 0x0F, 0x0B) << entry.key;
    EXPECT_TRUE(assets().get(entry.key)) << entry.key;
  }
}

TEST(FrontendAssets, InjectedCopiesMatchTheTable) {
  for (const char* key : {"/utility-controls-compat.js", "/update-tooltip.js"}) {
    auto entry = assets().get(key);
    if (!entry) continue;
    EXPECT_EQ(plain_script(key), *entry) << key;
  }
  EXPECT_FALSE(plain_script("/utility-controls-compat.js").empty());
}

TEST(FrontendAssets, ScriptHashesAreCspSourceExpressions) {
  auto hashes = assets().csp_hashes("/toolbar.html");
  ASSERT_FALSE(hashes.empty());
  for (const auto& h : hashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

TEST(BrotliDecompress, CorruptAndTruncatedStreamsYieldNothing) {
  const auto& entry = assets().entries().front();
  std::vector<unsigned char> bytes(entry.brotli.begin(), entry.brotli.end());
  EXPECT_FALSE(brotli_decompress(std::span(bytes).first(bytes.size() / 2)));
  std::vector<unsigned char> garbage(64, 0xFF);
  EXPECT_FALSE(brotli_decompress(garbage));
  const CompressedAsset broken[] = {{"/index.html", garbage}};
  FrontendAssets table(broken, {});
  EXPECT_FALSE(table.get("/index.html"));
  EXPECT_FALSE(table.resolve("tavrin://localhost/")) << "nothing decompresses, so nothing is found";
}

}  // namespace
}  // namespace tavrin::app_manifest
