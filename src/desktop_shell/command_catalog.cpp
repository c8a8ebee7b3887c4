#include "desktop_shell/command_catalog.hpp"

namespace tavrin::desktop_shell {

CommandCatalog::CommandCatalog() {
  for (const auto& decl : app_manifest::program_commands()) entries_.push_back({&decl, {}});
}

platform::Status CommandCatalog::bind_command(std::string_view name, CommandHandler handler) {
  if (frozen_) return platform::unexpected("the command catalogue is frozen");
  for (auto& entry : entries_) {
    if (entry.decl->name != name) continue;
    if (entry.handler) return platform::unexpected("command " + std::string(name) + " is bound");
    entry.handler = std::move(handler);
    return {};
  }
  return platform::unexpected("no command " + std::string(name));
}

const CommandEntry* CommandCatalog::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.decl->name == name) return &entry;
  }
  return nullptr;
}

}  // namespace tavrin::desktop_shell
