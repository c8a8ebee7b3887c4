// The update manifest reader: what it takes and, for everything else, what it says.
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "updates/update_manifest.hpp"

namespace tavrin::updates {
namespace {

// A signature text of the right shape; the reader checks the shape, not the signature.
std::string signature_text() {
  // The first block decodes to 2 + 72 = 74 bytes and the second to 64, the sizes minisign uses.
  // The filler letters make it useless for a real verification.
  return "untrusted comment: signature from minisign secret key\n" +
         support::base64_encode(std::string("ED") + std::string(72, 's')) +
         "\ntrusted comment: timestamp:1700000000\n" +
         support::base64_encode(std::string(64, 'g')) + "\n";
}

// The valid base that the refusal tests change in one place. The number under "darwin-aarch64" and
// the unknown "future" member are there to show that neither makes the reader refuse.
nlohmann::json full_manifest() {
  return {{"version", "0.2.0"},
          {"notes", "更快的导入\n修复"},
          {"pub_date", "2025-06-01T08:00:00Z"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", "https://static.tavrin.test/tavrin-0.2.0.tar.gz"},
              {"signature", signature_text()}}},
            {"darwin-aarch64", 5}}},
          {"policy", "installOnQuit"},
          {"future", {{"any", "thing"}}}};
}

TEST(UpdateManifest, ReadsTheFullForm) {
  auto m = read_update_manifest(full_manifest().dump());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->semver.to_string(), "0.2.0");
  EXPECT_EQ(m->notes, "更快的导入\n修复");
  EXPECT_EQ(m->pub_date, "2025-06-01T08:00:00Z");
  ASSERT_TRUE(m->download);
  EXPECT_EQ(m->download->url, "https://static.tavrin.test/tavrin-0.2.0.tar.gz");
  // The text is kept unchanged beside the parsed signature, whose trusted comment has lost its
  // "trusted comment: " label.
  EXPECT_EQ(m->download->signature_text, signature_text());
  EXPECT_EQ(m->download->signature.trusted_comment, "timestamp:1700000000");
  // The raw form keeps members the reader does not use, such as "future".
  EXPECT_EQ(m->raw, full_manifest());

  // A null "notes" reads as absent, and the pre-release and build parts stay in the version.
  auto bare = read_update_manifest(R"({"version":"1.0.0-rc.1+build.7","notes":null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->version, "1.0.0-rc.1+build.7");
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->download) << "no platforms: no download, which only matters for a newer one";
}

TEST(UpdateManifest, RefusesWithATextThatSaysWhy) {
  // Starts from a new copy on each call, so no case carries another one's change.
  auto with = [](const char* key, nlohmann::json value) {
    auto m = full_manifest();
    m[key] = std::move(value);
    return m.dump();
  };
  auto with_download = [](const char* key, nlohmann::json value) {
    auto m = full_manifest();
    m["platforms"]["linux-x86_64"][key] = std::move(value);
    return m.dump();
  };
  // Forty arrays inside the outer object make 41 levels, over the limit of 32.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // The texts also fix the order of the checks: a body of spaces one byte over 1 MiB is reported
  // as too large, not as bad JSON. The repeated "version" is written as raw text because a JSON
  // object in memory cannot hold a key twice.
  const std::pair<std::string, std::string> cases[] = {
      {"{", "it is not JSON"},
      {"[1,2]", "it is not a JSON object"},
      {R"({"version":"0.2.0","x":)" + deep + "}", "it is nested more than 32 levels deep"},
      {std::string(1024 * 1024 + 1, ' '), "it is larger than 1 MiB"},
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":"0.2.0","version":"9.0.0"})", "duplicate field `version`"},
      {with("version", 2), "invalid type: integer `2`, expected a string"},
      {with("version", "v0.2.0"), "the version \"v0.2.0\" is not a strict semantic version"},
      {with("version", "0.2"), "the version \"0.2\" is not a strict semantic version"},
      {with("version", "0.2.0 "), "the version \"0.2.0 \" is not a strict semantic version"},
      {with("version", "01.2.0"), "the version \"01.2.0\" is not a strict semantic version"},
      {with("notes", 7), "invalid type: integer `7`, expected a string"},
      {with("platforms", "linux"), "\"platforms\" is not an object"},
      {with_download("url", "http://static.tavrin.test/a.tar.gz"),
       "the download for linux-x86_64 has the address \"http://static.tavrin.test/a.tar.gz\", "
       "which is not an https URL"},
      {with_download("url", "/relative.tar.gz"), "which is not an https URL"},
      {with_download("signature", "RWQ="),
       "the download for linux-x86_64: the signature is not minisign text"},
      {[] {
         auto m = full_manifest();
         m["platforms"]["linux-x86_64"].erase("signature");
         return m.dump();
       }(),
       "the download for linux-x86_64: missing field `signature`"},
  };
  for (const auto& [text, why] : cases) {
    // `why` may be a part of the message, as with the relative address, so it is searched for
    // after the common prefix is checked.
    auto m = read_update_manifest(text);
    ASSERT_FALSE(m) << why;
    EXPECT_TRUE(m.error().starts_with("the update manifest is not valid: ")) << m.error();
    EXPECT_NE(m.error().find(why), std::string::npos) << m.error();
  }
}

TEST(UpdateManifest, RefusesEveryListedMemberGivenTwice) {
  // The manifest's text with `member` given a second time in the object at `path`.
  auto twice = [](std::vector<std::string> path, const std::string& member) {
    auto m = full_manifest();
    // These two are missing from the full manifest and must exist before they can be doubled.
    m["mandatory"] = false;
    m["minimumSupportedVersion"] = "0.1.0";
    nlohmann::json* at = &m;
    for (const auto& step : path) at = &(*at)[step];
    const std::string copy = "\"" + member + "\":" + (*at)[member].dump();
    // Dumps the object inside {"k":...}, then cuts 5 characters from the front and 1 from the
    // back. For {"k":{"a":1}}, 13 characters long, that leaves the 7 of {"a":1}.
    nlohmann::json wrapper = {{"k", *at}};
    std::string inner = wrapper.dump();
    inner = inner.substr(5, inner.size() - 6);  // the object's own text
    std::string text = m.dump();
    // Both dumps write keys in the same sorted order, so the object's text is found unchanged.
    // With an empty path it is the whole manifest, at position 0.
    const auto where = text.find(inner);
    // Goes right after the opening brace: {"url":"u"} becomes {"url":"u","url":"u"}. The two
    // values are equal, so the refusal comes from the repetition and not from a conflict.
    text.insert(where + 1, copy + ",");
    return text;
  };
  const std::string download = "the download for linux-x86_64: ";
  // An empty path means the top-level object.
  struct Case {
    std::vector<std::string> path;
    const char* member;
    std::string says;
  };
  const Case cases[] = {
      {{}, "version", "duplicate field `version`"},
      {{}, "notes", "duplicate field `notes`"},
      {{}, "pub_date", "duplicate field `pub_date`"},
      {{}, "platforms", "duplicate field `platforms`"},
      {{}, "policy", "duplicate field `policy`"},
      {{}, "minimumSupportedVersion", "duplicate field `minimumSupportedVersion`"},
      {{}, "mandatory", "duplicate field `mandatory`"},
      {{"platforms"}, "linux-x86_64", "\"platforms\": duplicate field `linux-x86_64`"},
      {{"platforms", "linux-x86_64"}, "url", download + "duplicate field `url`"},
      {{"platforms", "linux-x86_64"}, "signature", download + "duplicate field `signature`"},
  };
  for (const auto& c : cases) {
    const auto text = twice(c.path, c.member);
    auto m = read_update_manifest(text);
    ASSERT_FALSE(m) << c.member << " twice was accepted: " << text;
    // Compares the whole message, so the part that names the place must be right too.
    EXPECT_EQ(m.error(), "the update manifest is not valid: " + c.says) << text;
  }
  // Members the reader does not list may repeat, and another platform's entry is not read.
  auto m = full_manifest();
  std::string text = m.dump();
  // The manifest already has one "future", so the text now holds three.
  text.insert(1, R"("future":1,"future":2,)");
  EXPECT_TRUE(read_update_manifest(text)) << text;
}

}  // namespace
}  // namespace tavrin::updates
