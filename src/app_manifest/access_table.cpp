/*
 * Decides which pages may call which commands. Building the table gives each granted command the
 * same list of rules, one per page context (the program's own pages or a remote pattern), each
 * rule carrying the window labels it accepts. A call starts as a page URL that is classed as local
 * or remote, then `judge` collects the rules whose context and label both fit, and `scope_of`
 * gathers the open-URL patterns those rules name. An empty result from `judge` is the refusal, for
 * which `acl_refusal` words the message.
 */
#include "app_manifest/access_table.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "support/url.hpp"

namespace tavrin::app_manifest {
namespace {

const std::vector<std::string>& window_patterns() {
  static const std::vector<std::string> labels = {"desktop-settings", "main", "main-content",
                                                  "main-toolbar"};
  return labels;
}

// The labels are fixed in this program, so a failure here is a mistake in the list itself and
// stops the build of the table.
support::GlobPattern compile_glob(const std::string& text) {
  auto glob = support::GlobPattern::compile(text);
  if (!glob) throw std::logic_error("window-label pattern does not parse: " + text);
  return std::move(*glob);
}

// The nine rules every granted command carries; the open-URL command's name scope 1.
std::vector<CommandAccessRule> common_rules(const AccessHosts& hosts, bool open_url_scope) {
  // The empty entry stands for the program's own pages. `judge` returns its rules in this order.
  const std::vector<std::optional<std::string>> contexts = {
      std::nullopt,
      "https://" + hosts.production,
      "https://*." + hosts.production,
      "https://preview." + hosts.production,
      "https://" + hosts.corporate,
      "https://*." + hosts.corporate,
      "https://" + hosts.internal_test,
      "https://" + hosts.internal_test + ":*",
      "http://localhost:3001",
  };
  std::vector<CommandAccessRule> rules;
  for (const auto& context : contexts) {
    CommandAccessRule rule;
    if (context) {
      // The parser takes lower-case host characters only, so a configured host with a capital
      // letter throws here instead of giving a rule that matches nothing.
      rule.remote = RemotePattern::parse(*context);
      if (!rule.remote) throw std::logic_error("remote pattern does not parse: " + *context);
    }
    for (const auto& label : window_patterns()) rule.windows.push_back(compile_glob(label));
    if (open_url_scope) rule.scope = kOpenUrlScopeId;
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Leaving out "*", "/" and "@" keeps wildcards to the one leading "*." and refuses a pattern with
// a path or user part.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::optional<RemotePattern> RemotePattern::parse(std::string_view text) {
  RemotePattern p;
  p.text_ = std::string(text);
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  p.scheme_ = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  if (rest.starts_with("*.")) {
    p.subdomains_ = true;
    rest.remove_prefix(2);
  }
  const auto colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!is_host_char(c)) return std::nullopt;
  }
  p.host_ = std::string(host);
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    if (port == "*") {
      p.port_ = Port::Any;
    } else {
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p.number_);
      // The whole port must be digits that fit 16 bits: "80x" stops short of the end, and 65536 is
      // out of range.
      if (ec != std::errc() || end != port.data() + port.size() || port.empty())
        return std::nullopt;
      p.port_ = Port::Exact;
    }
  }
  return p;
}

// Scheme, host and port must all agree; a page URL that does not parse or has no host matches
// nothing.
bool RemotePattern::matches(std::string_view page_url) const {
  auto url = support::url::parse_url(page_url);
  if (!url) return false;
  if (url->scheme() != scheme_) return false;
  auto host = url->host();
  if (!host) return false;
  // With host_ "example.com" (11 characters), "a.example.com" has its dot at 13 - 11 - 1 = 1 and
  // passes, while "badexample.com" has "d" at 14 - 11 - 1 = 2 and is refused.
  if (subdomains_) {
    // One or more labels of any depth in front, never the bare host.
    if (host->size() <= host_.size() + 1 || !host->ends_with(host_) ||
        (*host)[host->size() - host_.size() - 1] != '.')
      return false;
  } else if (*host != host_) {
    return false;
  }
  switch (port_) {
    case Port::Default:
      return !url->port().has_value();
    case Port::Any:
      return true;
    case Port::Exact: {
      // A URL without a port counts as using its scheme's default, so a pattern naming that
      // default port also fits the bare URL.
      auto port = url->port() ? url->port() : support::url::default_port(url->scheme());
      return port && *port == number_;
    }
  }
  return false;
}

// A URL that does not parse is classed as remote. The remote patterns parse it again and fail as
// well, so no rule admits it.
CallOrigin origin_of_page(std::string_view page_url) {
  auto url = support::url::parse_url(page_url);
  if (url && url->scheme() == kLocalScheme) return {true, std::string(page_url)};
  return {false, std::string(page_url)};
}

std::vector<std::string_view> granted_facility_commands() {
  return {
      "plugin:notification|is_permission_granted",
      kOpenUrlCommand,
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:webview|internal_toggle_devtools",
      "plugin:window|close",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|minimize",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
  };
}

// Assignment by command name means that a command listed under several permissions still gets one
// set of rules, not a repeated one.
CommandAccessTable CommandAccessTable::build(const PermissionManifest& manifest,
                                             const AccessHosts& hosts,
                                             const OpenUrlAllowList& allow_list) {
  CommandAccessTable table;
  for (const auto& [id, permission] : manifest.permissions) {
    for (const auto& command : permission.allowed)
      table.granted_[command] = common_rules(hosts, false);
  }
  // These come after the manifest's commands, so the open-URL command ends up with the rules that
  // name its scope even if the manifest lists it too.
  for (auto command : granted_facility_commands())
    table.granted_[std::string(command)] = common_rules(hosts, command == kOpenUrlCommand);
  // `scope_of` skips an id that has no entry here, which would leave the open-URL command with
  // empty lists.
  table.scopes_[kOpenUrlScopeId] = CommandScope{allow_list.allow, allow_list.deny};
  // The program ships a manifest of its own, so its commands are judged for local pages too.
  table.own_manifest_ = true;
  return table;
}

// The returned pointers refer to rules held by this table, so they must not outlive it.
std::vector<const CommandAccessRule*> CommandAccessTable::judge(std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallOrigin& origin) const {
  std::vector<const CommandAccessRule*> kept;
  if (denied_.contains(command)) return kept;
  auto entry = granted_.find(command);
  if (entry == granted_.end()) return kept;
  for (const auto& rule : entry->second) {
    // The two contexts exclude each other: a local page is never tested against remote patterns,
    // and a remote page never gets the local rule.
    const bool context =
        origin.local ? !rule.remote : rule.remote && rule.remote->matches(origin.url);
    if (!context) continue;
    // One match in either list is enough; a rule with both lists empty admits no caller.
    bool label = false;
    for (const auto& glob : rule.webviews) label = label || glob.matches(webview_label);
    for (const auto& glob : rule.windows) label = label || glob.matches(window_label);
    if (label) kept.push_back(&rule);
  }
  return kept;
}

CommandScope CommandAccessTable::scope_of(
    const std::vector<const CommandAccessRule*>& rules) const {
  CommandScope merged;
  std::vector<std::uint64_t> seen;
  for (const auto* rule : rules) {
    if (!rule->scope || std::find(seen.begin(), seen.end(), *rule->scope) != seen.end()) continue;
    seen.push_back(*rule->scope);
    auto it = scopes_.find(*rule->scope);
    if (it == scopes_.end()) continue;
    merged.allow.insert(merged.allow.end(), it->second.allow.begin(), it->second.allow.end());
    merged.deny.insert(merged.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return merged;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace tavrin::app_manifest
