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

using CommandHandler = std::function<platform::InvokeReply(
    platform::App&, const platform::InvokeCaller&, const CommandArgs&)>;

struct CommandEntry {
  const app_manifest::CommandDecl* decl = nullptr;
  CommandHandler handler;  // empty until its routine is bound
};

class CommandCatalog {
 public:
  // Every program command, none bound.
  CommandCatalog();

  // Fails for a name outside the vocabulary, a command already bound, or a frozen catalogue.
  platform::Status bind_command(std::string_view name, CommandHandler handler);
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
  bool frozen_ = false;
};

// Binds the routines that exist today; other areas add theirs beside these.
void bind_program_commands(CommandCatalog& catalog);

}  // namespace tavrin::desktop_shell
