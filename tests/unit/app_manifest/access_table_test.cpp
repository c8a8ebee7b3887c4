#include "app_manifest/access_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_manifest/command_vocabulary.hpp"
#include "app_manifest/permissions.hpp"

namespace tavrin::app_manifest {
namespace {

const AccessHosts kHosts{"tavrin.test", "quenlo.test", "tavrin-qa.quenlo.test"};

const CommandAccessTable& table() {
  static const CommandAccessTable t = CommandAccessTable::build(
      program_permission_manifest(), kHosts,
      build_open_url_allow_list({"tavrin.test", "quenlo.test", {"open.weixin.test"}}));
  return t;
}

// The indices of the admitting rules in the command's rule list.
std::vector<int> admitting(const std::string& command, const std::string& url,
                           const std::string& window = "main",
                           const std::string& webview = "main-content") {
  auto rules = table().judge(command, window, webview, origin_of_page(url));
  std::vector<int> indices;
  auto entry = table().granted().find(command);
  for (const auto* rule : rules) indices.push_back(static_cast<int>(rule - entry->second.data()));
  return indices;
}

std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const auto& decl : program_commands()) names.emplace_back(decl.name);
  for (auto facility : granted_facility_commands()) names.emplace_back(facility);
  return names;
}

TEST(CommandAccessTable, EveryNameIsJudgedForLocalAndRemotePages) {
  const auto names = all_names();
  ASSERT_EQ(names.size(), 41u);
  int granted = 0;
  for (const auto& name : names) {
    const bool refused =
        name == "has_desktop_first_launch_marker" || name == "mark_desktop_first_launch_recorded";
    if (!refused) ++granted;
    const std::vector<int> local = refused ? std::vector<int>{} : std::vector<int>{0};
    const std::vector<int> remote = refused ? std::vector<int>{} : std::vector<int>{1};
    EXPECT_EQ(admitting(name, "tavrin://localhost/toolbar.html", "main", "main-toolbar"), local)
        << name;
    EXPECT_EQ(admitting(name, "https://tavrin.test/papers"), remote) << name;
    EXPECT_TRUE(admitting(name, "https://elsewhere.test/").empty()) << name;
  }
  EXPECT_EQ(granted, 39);
  EXPECT_EQ(table().granted().size(), 39u);
  EXPECT_TRUE(table().own_manifest());
}

struct OriginCase {
  const char* what;
  std::string url;
  std::string window;
  std::vector<int> rules;
};

TEST(CommandAccessTable, OriginsPortsAndLabels) {
  const std::vector<OriginCase> cases = {
      {"local page", "tavrin://localhost/toolbar.html", "main", {0}},
      {"production host", "https://tavrin.test/papers?x=1#y", "main", {1}},
      {"explicit default port", "https://tavrin.test:443/", "main", {1}},
      {"non-default port", "https://tavrin.test:8443/papers", "main", {}},
      {"http", "http://tavrin.test/papers", "main", {}},
      {"two-level subdomain", "https://a.b.tavrin.test/", "main", {2}},
      {"preview host", "https://preview.tavrin.test/papers", "main", {2, 3}},
      {"corporate host", "https://quenlo.test/", "main", {4}},
      {"corporate subdomain", "https://www.quenlo.test/", "main", {5}},
      {"corporate subdomain on a port", "https://www.quenlo.test:8443/", "main", {}},
      {"internal test host", "https://tavrin-qa.quenlo.test/", "main", {5, 6, 7}},
      {"internal test host on a port", "https://tavrin-qa.quenlo.test:8443/", "main", {7}},
      {"look-alike without the dot", "https://eviltavrin.test/", "main", {}},
      {"domain as a prefix of another host", "https://tavrin.test.evil.test/", "main", {}},
      {"credentials in the URL", "https://user:secret@tavrin.test/papers", "main", {1}},
      {"loopback fixture", "http://localhost:3001/any/path?q=1#f", "main", {8}},
      {"loopback on another port", "http://localhost:3002/", "main", {}},
      {"loopback over https", "https://localhost:3001/", "main", {}},
      {"loopback address", "http://127.0.0.1:3001/", "main", {}},
      {"about:blank", "about:blank", "main", {}},
      {"unparseable page URL", "", "main", {}},
      {"settings window", "https://tavrin.test/desktop", "desktop-settings", {1}},
      {"label spelt as a web view", "https://tavrin.test/", "main-content", {1}},
      {"label in another case", "https://tavrin.test/", "Main", {}},
      {"other window", "https://tavrin.test/", "other", {}},
      {"local page in another window", "tavrin://localhost/toolbar.html", "other", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admitting("select_local_pdfs_v2", c.url, c.window), c.rules) << c.what;
  }
}

TEST(CommandAccessTable, RefusalsCarryTheNameAsSent) {
  for (std::string name :
       {"has_desktop_first_launch_marker", "mark_desktop_first_launch_recorded",
        "select-local-pdfs-v2", "select_local_pdfs_V2", "plugin:dialog|message"}) {
    EXPECT_TRUE(admitting(name, "tavrin://localhost/toolbar.html").empty()) << name;
    EXPECT_TRUE(admitting(name, "https://tavrin.test/").empty()) << name;
  }
  EXPECT_EQ(acl_refusal("mark_desktop_first_launch_recorded"),
            "Command mark_desktop_first_launch_recorded not allowed by ACL");
}

TEST(CommandAccessTable, OnlyTheOpenUrlRulesNameTheAllowList) {
  for (const auto& [name, rules] : table().granted()) {
    ASSERT_EQ(rules.size(), 9u) << name;
    for (const auto& rule : rules) {
      if (name == kOpenUrlCommand)
        EXPECT_EQ(rule.scope, kOpenUrlScopeId);
      else
        EXPECT_FALSE(rule.scope) << name;
    }
  }
  auto rules = table().judge(kOpenUrlCommand, "main", "main-content",
                             origin_of_page("https://preview.tavrin.test/"));
  auto scope = table().scope_of(rules);
  ASSERT_EQ(scope.allow.size(), 6u);  // four domain patterns, one outside host, the settings URI
  EXPECT_EQ(scope.allow.front(), "https://tavrin.test/*");
  EXPECT_TRUE(scope.deny.empty());
}

TEST(CommandAccessTable, RemotePatternsKeepTheirText) {
  const auto& rules = table().granted().at("get_desktop_info");
  std::vector<std::string> texts;
  for (const auto& rule : rules) texts.push_back(rule.remote ? rule.remote->text() : "local");
  EXPECT_EQ(texts,
            (std::vector<std::string>{"local", "https://tavrin.test", "https://*.tavrin.test",
                                      "https://preview.tavrin.test", "https://quenlo.test",
                                      "https://*.quenlo.test", "https://tavrin-qa.quenlo.test",
                                      "https://tavrin-qa.quenlo.test:*", "http://localhost:3001"}));
  EXPECT_FALSE(RemotePattern::parse("https://"));
  EXPECT_FALSE(RemotePattern::parse("tavrin.test"));
  EXPECT_FALSE(RemotePattern::parse("https://tavrin.test:port"));
}

TEST(PermissionManifest, EighteenPermissionsListTwentyNineCommands) {
  const auto manifest = program_permission_manifest();
  ASSERT_EQ(manifest.permissions.size(), 18u);
  std::size_t listed = 0;
  for (const auto& [id, permission] : manifest.permissions) {
    EXPECT_EQ(id, permission.identifier);
    EXPECT_TRUE(permission.denied.empty());
    listed += permission.allowed.size();
  }
  EXPECT_EQ(listed, 29u);
  EXPECT_EQ(manifest.permissions.begin()->first, "allow-check-desktop-update");
  EXPECT_EQ(manifest.permissions.at("allow-set-desktop-toolbar-overlay").allowed,
            std::vector<std::string>{"set_desktop_toolbar_overlay"});
  EXPECT_EQ(
      manifest.permissions.at("allow-zotero-library").allowed,
      (std::vector<std::string>{"get_zotero_status", "list_zotero_papers", "read_zotero_attachment",
                                "open_zotero_item", "match_zotero_papers"}));
  EXPECT_EQ(manifest.permissions.at("allow-native-file-dialogs").allowed,
            (std::vector<std::string>{"select_local_pdfs", "select_local_pdfs_v2",
                                      "read_selected_local_file", "release_selected_local_files",
                                      "begin_native_save", "append_native_save_chunk",
                                      "complete_native_save", "cancel_native_save"}));
}

TEST(CommandVocabulary, ThirtyOneCommandsTwentyOnMainElevenAsTasks) {
  auto commands = program_commands();
  ASSERT_EQ(commands.size(), 31u);
  auto tasks = std::count_if(commands.begin(), commands.end(),
                             [](const auto& c) { return c.mode == RunMode::Task; });
  EXPECT_EQ(tasks, 11);
}

}  // namespace
}  // namespace tavrin::app_manifest
