#pragma once
// The program's own permission manifest: which page commands each permission allows.
#include <map>
#include <string>
#include <vector>

namespace tavrin::app_manifest {

inline constexpr const char* kAppAclKey = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;  // command names, in declaration order
  std::vector<std::string> denied;   // always empty: nothing of the program is denied
};

struct PermissionManifest {
  // No default permission set, no named sets and no scope schema: only the permissions, keyed and
  // ordered by identifier bytes.
  std::map<std::string, Permission> permissions;
};

// Built from the command vocabulary; 18 permissions covering 29 commands.
PermissionManifest program_permission_manifest();

}  // namespace tavrin::app_manifest
