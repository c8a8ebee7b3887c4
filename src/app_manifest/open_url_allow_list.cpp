/*
 * Decides whether a URL may be opened by comparing its text with patterns built from host names.
 * The check tries the deny patterns before the allow patterns and refuses whatever neither list
 * mentions. A comparison splits the pattern at its "*." and leaves what follows to a plain or
 * prefix match. Nothing is parsed or normalised, so pattern and URL must agree character by
 * character.
 */
#include "app_manifest/open_url_allow_list.hpp"

#include <algorithm>

namespace tavrin::app_manifest {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// One or more "label." runs covering all of `text`.
bool is_label_run(std::string_view text) {
  if (text.empty() || text.back() != '.') return false;
  bool in_label = false;
  for (char c : text) {
    if (c == '.') {
      // A dot has to close a label, so "a..b." and ".a." fail.
      if (!in_label) return false;
      in_label = false;
    } else if (is_label_char(c)) {
      in_label = true;
    } else {
      return false;
    }
  }
  return true;
}

bool tail_matches(std::string_view pattern, std::string_view text) {
  if (pattern.ends_with('*')) {
    pattern.remove_suffix(1);
    return text.starts_with(pattern);
  }
  return text == pattern;
}

}  // namespace

OpenUrlAllowList build_open_url_allow_list(const AllowListHosts& hosts) {
  OpenUrlAllowList list;
  list.allow.push_back("https://" + hosts.production + "/*");
  // Needs at least one label in front of the host, which is why the bare host has its own entry
  // above.
  list.allow.push_back("https://*." + hosts.production + "/*");
  list.allow.push_back("https://" + hosts.corporate + "/*");
  list.allow.push_back("https://*." + hosts.corporate + "/*");
  for (const auto& host : hosts.outside) list.allow.push_back("https://" + host + "/*");
  list.allow.push_back("ms-settings:notifications");
  return list;
}

bool open_url_pattern_matches(std::string_view pattern, std::string_view url) {
  constexpr std::string_view kWild = "*.";
  // Only "*." counts as the wildcard here; the "*" at the end of a pattern is left to
  // tail_matches.
  const auto wild = pattern.find(kWild);
  if (wild == std::string_view::npos) {
    return tail_matches(pattern, url);
  }
  const std::string_view head = pattern.substr(0, wild);
  const std::string_view rest = pattern.substr(wild + kWild.size());
  if (!url.starts_with(head)) return false;
  url.remove_prefix(head.size());
  // Labels never hold "/", so the subdomain run ends before the first one.
  const auto limit = std::min(url.find('/'), url.size());
  for (std::size_t cut = 1; cut <= limit; ++cut) {
    if (is_label_run(url.substr(0, cut)) && tail_matches(rest, url.substr(cut))) return true;
  }
  return false;
}

bool open_url_allowed(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                      std::string_view url, const std::optional<std::string>& with) {
  if (with) return false;
  for (const auto& pattern : deny) {
    if (open_url_pattern_matches(pattern, url)) return false;
  }
  for (const auto& pattern : allow) {
    if (open_url_pattern_matches(pattern, url)) return true;
  }
  return false;
}

std::string open_url_refusal(std::string_view url, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url ";
  text += url;
  if (with) text += " with " + *with;
  return text;
}

}  // namespace tavrin::app_manifest
