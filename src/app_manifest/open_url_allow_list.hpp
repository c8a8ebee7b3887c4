#pragma once
// The patterns that bound the opener facility's open-URL page command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::app_manifest {

struct OpenUrlAllowList {
  std::vector<std::string> allow;  // pattern texts, in order
  std::vector<std::string> deny;   // none
};

struct AllowListHosts {
  std::string production;
  std::string corporate;
  std::vector<std::string> outside;  // exact hosts, no subdomains
};

OpenUrlAllowList build_open_url_allow_list(const AllowListHosts& hosts);

// Whole-text, case-sensitive match. "*." in front of a host stands for one or more labels of
// letters, digits and hyphens; a final "*" for any remainder.
bool open_url_pattern_matches(std::string_view pattern, std::string_view url);

// The URL text is taken as sent. A request naming an application never matches: no entry names
// one.
bool open_url_allowed(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                      std::string_view url, const std::optional<std::string>& with);

// "Not allowed to open url <url>[ with <app>]".
std::string open_url_refusal(std::string_view url, const std::optional<std::string>& with);

}  // namespace tavrin::app_manifest
