/*
 * Groups the commands of the vocabulary into a manifest by permission.
 */
#include "app_manifest/permissions.hpp"

#include "app_manifest/command_vocabulary.hpp"

namespace tavrin::app_manifest {

PermissionManifest program_permission_manifest() {
  PermissionManifest manifest;
  for (const auto& decl : program_commands()) {
    auto id = permission_of(decl);
    if (!id) continue;
    // Commands may share an identifier: the first creates the entry, later ones append to it.
    auto& permission = manifest.permissions[*id];
    permission.identifier = *id;
    permission.allowed.emplace_back(decl.name);
  }
  return manifest;
}

}  // namespace tavrin::app_manifest
