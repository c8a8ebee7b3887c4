#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace tavrin::platform {
namespace fs = std::filesystem;

namespace {

Result<fs::path> home_folder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  // Fall back to the password database, as most desktop programs do.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return unexpected(std::string("could not determine the home directory"));
}

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
Result<fs::path> base_folder(const EnvLookup& env, const char* variable,
                             const Result<fs::path>& home, const char* fallback) {
  if (auto value = env(variable); value && !value->empty() && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  if (!home) return unexpected(home.error());
  return *home / fallback;
}

Result<fs::path> named(const Result<fs::path>& base, const std::string& identifier) {
  if (!base) return unexpected(base.error());
  return *base / identifier;
}

}  // namespace

UserPaths resolve_user_paths(const std::string& identifier, const EnvLookup& env) {
  UserPaths paths;
  paths.home = home_folder(env);
  paths.data = named(base_folder(env, "XDG_DATA_HOME", paths.home, ".local/share"), identifier);
  paths.config = named(base_folder(env, "XDG_CONFIG_HOME", paths.home, ".config"), identifier);
  paths.state = named(base_folder(env, "XDG_STATE_HOME", paths.home, ".local/state"), identifier);
  if (paths.state) {
    paths.log = *paths.state / "logs";
  } else {
    paths.log = unexpected(paths.state.error());
  }
  // The runtime folder is private to the user; without one, the state folder (also the user's own)
  // keeps the single-instance lock.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
    paths.runtime = fs::path(*runtime) / identifier;
  } else if (paths.state) {
    paths.runtime = *paths.state / "run";
  } else {
    paths.runtime = unexpected(paths.state.error());
  }
  return paths;
}

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

}  // namespace tavrin::platform
