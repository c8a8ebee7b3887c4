#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace tavrin::platform {

// The per-user folders, named by the application identifier under the XDG base folders.
struct UserPaths {
  Result<std::filesystem::path> home;
  Result<std::filesystem::path> data;
  Result<std::filesystem::path> config;
  Result<std::filesystem::path> state;
  Result<std::filesystem::path> log;
  Result<std::filesystem::path> runtime;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Resolves the folders from the environment (HOME, XDG_*); relative XDG values are ignored as the
// XDG rules say.
UserPaths resolve_user_paths(const std::string& identifier, const EnvLookup& env);
EnvLookup process_env();

}  // namespace tavrin::platform
