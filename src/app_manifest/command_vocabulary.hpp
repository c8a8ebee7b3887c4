#pragma once
// The program's page commands, declared once: names, argument schemas, how each runs and which
// permission grants it. The dispatcher, the permission manifest and the access table all read this.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::app_manifest {

enum class RunMode { Main, Task };

enum class ArgType {
  Text,
  Boolean,
  WholeNumber,  // unsigned 64-bit
  Number,       // any JSON number, as a double
  TextList,
  ToolbarTooltip,  // DesktopToolbarTooltip record
  PaperHashList,   // list of TavrinPaperHash records
};

struct ArgDecl {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

struct CommandDecl {
  std::string_view name;
  std::vector<ArgDecl> args;  // in decoding order
  RunMode mode;
  // A permission named after an integration; empty means the command's own permission.
  std::string_view group;
  // False for commands the dispatcher serves but no permission lists.
  bool page_callable = true;
};

// The 31 program commands. Group members stand in their permission's order.
std::span<const CommandDecl> program_commands();
const CommandDecl* find_program_command(std::string_view name);

// "allow-" and the name with "_" written "-", or the group's name; nothing for a command that no
// permission lists.
std::optional<std::string> permission_of(const CommandDecl& decl);

}  // namespace tavrin::app_manifest
