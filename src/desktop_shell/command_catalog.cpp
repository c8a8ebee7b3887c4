/*
 * Keeps one entry for each declared program command and lets start-up code attach a routine to it.
 * Both bind_command overloads go through entry_to_bind, which makes the checks and hands back the
 * entry to fill, or sets the status and returns null. Binding and lookup are linear scans by name.
 */
#include "desktop_shell/command_catalog.hpp"

namespace tavrin::desktop_shell {

CommandCatalog::CommandCatalog() {
  // Entries hold pointers into the manifest's table, not copies, so that table must outlive the
  // catalogue.
  for (const auto& decl : app_manifest::program_commands()) entries_.push_back({&decl, {}});
}

CommandEntry* CommandCatalog::entry_to_bind(std::string_view name, app_manifest::RunMode mode,
                                            platform::Status& status) {
  if (frozen_) {
    status = platform::unexpected(std::string("the command catalogue is frozen"));
    return nullptr;
  }
  for (auto& entry : entries_) {
    if (entry.decl->name != name) continue;
    if (entry.bound()) {
      status = platform::unexpected("command " + std::string(name) + " is bound");
      return nullptr;
    }
    // The message names the mode the command was declared with: offering a main-thread routine for
    // a task command reports "runs as a task".
    if (entry.decl->mode != mode) {
      status = platform::unexpected(
          "command " + std::string(name) +
          (mode == app_manifest::RunMode::Task ? " runs on the main thread" : " runs as a task"));
      return nullptr;
    }
    return &entry;
  }
  status = platform::unexpected("no command " + std::string(name));
  return nullptr;
}

platform::Status CommandCatalog::bind_command(std::string_view name, CommandHandler handler) {
  platform::Status status;
  if (auto* entry = entry_to_bind(name, app_manifest::RunMode::Main, status))
    entry->handler = std::move(handler);
  return status;
}

platform::Status CommandCatalog::bind_command(std::string_view name, TaskCommandHandler handler) {
  platform::Status status;
  if (auto* entry = entry_to_bind(name, app_manifest::RunMode::Task, status))
    entry->task = std::move(handler);
  return status;
}

const CommandEntry* CommandCatalog::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.decl->name == name) return &entry;
  }
  return nullptr;
}

}  // namespace tavrin::desktop_shell
