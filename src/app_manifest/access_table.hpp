#pragma once
// The command access table: which pages, in which windows, may call which commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_manifest/open_url_allow_list.hpp"
#include "app_manifest/permissions.hpp"
#include "support/glob.hpp"

namespace tavrin::app_manifest {

// The scheme of the program's own pages.
inline constexpr std::string_view kLocalScheme = "tavrin";
inline constexpr std::uint64_t kOpenUrlScopeId = 1;

// A remote page pattern in the constructor-string form "scheme://[*.]host[:port|:*]".
class RemotePattern {
 public:
  // Nothing for a text outside that form.
  static std::optional<RemotePattern> parse(std::string_view text);
  bool matches(std::string_view page_url) const;
  const std::string& text() const { return text_; }

 private:
  enum class Port { Default, Any, Exact };
  std::string text_;
  std::string scheme_;
  std::string host_;
  bool subdomains_ = false;
  Port port_ = Port::Default;
  std::uint16_t number_ = 0;
};

struct CommandAccessRule {
  std::optional<RemotePattern> remote;  // none: the local context
  std::vector<support::GlobPattern> windows;
  std::vector<support::GlobPattern> webviews;
  std::optional<std::uint64_t> scope;
};

struct CommandScope {
  std::vector<std::string> allow;  // open-URL patterns
  std::vector<std::string> deny;
};

// Who calls: the page's origin as the shell sees it, and the labels it gave the caller.
struct CallOrigin {
  bool local = false;
  std::string url;
};
CallOrigin origin_of_page(std::string_view page_url);

struct AccessHosts {
  std::string production;
  std::string corporate;
  std::string internal_test;
};

// The shell facilities' page commands that pages may call.
inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
std::vector<std::string_view> granted_facility_commands();

class CommandAccessTable {
 public:
  // Parses every pattern; a pattern that fails is a fault of the build and throws.
  static CommandAccessTable build(const PermissionManifest& manifest, const AccessHosts& hosts,
                                  const OpenUrlAllowList& allow_list);

  // The rules that admit the call, in list order; empty refuses it.
  std::vector<const CommandAccessRule*> judge(std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label,
                                              const CallOrigin& origin) const;
  // The open-URL patterns of the scopes that the admitting rules name.
  CommandScope scope_of(const std::vector<const CommandAccessRule*>& rules) const;

  const std::map<std::string, std::vector<CommandAccessRule>, std::less<>>& granted() const {
    return granted_;
  }
  const std::map<std::uint64_t, CommandScope>& scopes() const { return scopes_; }
  bool own_manifest() const { return own_manifest_; }

 private:
  std::map<std::string, std::vector<CommandAccessRule>, std::less<>> granted_;
  std::map<std::string, std::vector<CommandAccessRule>, std::less<>> denied_;
  std::map<std::uint64_t, CommandScope> scopes_;
  std::map<std::string, CommandScope, std::less<>> global_scopes_;
  bool own_manifest_ = false;
};

// "Command <name> not allowed by ACL".
std::string acl_refusal(std::string_view command);

}  // namespace tavrin::app_manifest
