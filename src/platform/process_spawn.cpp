/*
 * Starts a child through posix_spawn with a filtered environment and reset signals. The argument
 * and environment arrays borrow their strings from argv and environ, so both must stay unchanged
 * until the spawn call returns.
 */
#include "platform/process_spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tavrin::platform {
namespace {

// The '=' must follow the name directly: dropping "PATH" removes "PATH=/bin" but keeps
// "PATHS=/bin".
bool dropped(std::string_view entry, const std::vector<std::string_view>& drop_env) {
  for (auto name : drop_env) {
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=')
      return true;
  }
  return false;
}

// Ties the spawn objects to scope, so they are destroyed on the error return too.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv,
                      const std::vector<std::string_view>& drop_env) {
  if (argv.empty()) return unexpected(std::string("nothing to start"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (!dropped(*e, drop_env)) env.push_back(*e);
  }
  env.push_back(nullptr);

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // SIGKILL and SIGSTOP can't have their disposition changed, so they are left out of the reset
  // set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // These calls return the error number itself, so the first failure skips the rest and its code
  // is what strerror receives.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Without these flags posix_spawn ignores the mask and default set stored above.
  if (rc == 0)
    rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (rc == 0)
    rc = posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (rc != 0) return unexpected(std::string(std::strerror(rc)));
  return {};
}

}  // namespace tavrin::platform
