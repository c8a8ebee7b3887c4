#pragma once
// The program's page commands with their serving routines. Built and bound at start-up, then
// frozen; a command without a routine answers "Command <name> not found".
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_manifest/command_vocabulary.hpp"
#include "desktop_shell/command_args.hpp"
#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// A main-thread command answers before it returns.
using CommandHandler = std::function<platform::InvokeReply(
    platform::App&, const platform::InvokeCaller&, const CommandArgs&)>;
// A task command is a coroutine on the run time; its caller and arguments outlive it.
using TaskCommandHandler = std::function<platform::Task<platform::InvokeReply>(
    platform::App&, const platform::InvokeCaller&, const CommandArgs&)>;

struct CommandEntry {
  const app_manifest::CommandDecl* decl = nullptr;
  // Empty until its routine is bound; the one that matches the command's run mode.
  CommandHandler handler;
  TaskCommandHandler task;

  bool bound() const { return handler || task; }
};

class CommandCatalog {
 public:
  // Every program command, none bound.
  CommandCatalog();

  // Fails for a name outside the vocabulary, a command already bound, a routine of the other run
  // mode, or a frozen catalogue.
  platform::Status bind_command(std::string_view name, CommandHandler handler);
  platform::Status bind_command(std::string_view name, TaskCommandHandler handler);
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  CommandEntry* entry_to_bind(std::string_view name, app_manifest::RunMode mode,
                              platform::Status& status);

  std::vector<CommandEntry> entries_;
  bool frozen_ = false;
};

// Binds the routines that exist today; other areas add theirs beside these.
void bind_program_commands(CommandCatalog& catalog);

}  // namespace tavrin::desktop_shell
