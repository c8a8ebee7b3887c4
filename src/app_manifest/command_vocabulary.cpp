/*
 * Holds the one table of page commands and answers questions about it: the whole list, one command
 * by name, and the permission that grants a command. The table is built on first use and never
 * changed afterwards, so the spans and pointers handed out stay valid while the program runs
 * normally.
 */
#include "app_manifest/command_vocabulary.hpp"

#include <algorithm>

namespace tavrin::app_manifest {
namespace {

// Commands that carry a group name share one permission, so granting it opens all of them
// together. Changing this text changes the id that `permission_of` returns for each member.
constexpr std::string_view kFileDialogs = "allow-native-file-dialogs";
constexpr std::string_view kZotero = "allow-zotero-library";

using A = ArgType;
constexpr auto kMain = RunMode::Main;
constexpr auto kTask = RunMode::Task;

// Entries are filled by position: name, arguments, run mode, group, page-callable. The last two
// may be left out, which means no group and callable by pages. An entry that sets the last one
// must therefore write an empty group first, as the two first-launch commands do. In an argument,
// a third value of true marks it optional.
const std::vector<CommandDecl>& table() {
  static const std::vector<CommandDecl> commands = {
      {"desktop_toolbar_action",
       {{"action", A::Text},
        {"x", A::Number, true},
        {"y", A::Number, true},
        {"windowLabel", A::Text, true}},
       kMain},
      {"set_desktop_toolbar_state", {{"showSidebarToggle", A::Boolean}}, kMain},
      {"set_desktop_navigation_state",
       {{"canGoBack", A::Boolean}, {"canGoForward", A::Boolean}},
       kMain},
      {"set_desktop_toolbar_overlay",
       {{"expanded", A::Boolean}, {"tooltip", A::ToolbarTooltip, true}},
       kMain},
      {"show_desktop_context_menu", {{"x", A::Number}, {"y", A::Number}}, kMain},
      {"open_trusted_external_url", {{"url", A::Text}}, kMain},
      {"claim_desktop_utility_controls", {}, kMain},
      {"select_local_pdfs",
       {{"selectionKind", A::Text}, {"maxFiles", A::WholeNumber}},
       kTask,
       kFileDialogs},
      {"select_local_pdfs_v2",
       {{"selectionKind", A::Text}, {"maxFiles", A::WholeNumber}, {"maxFileBytes", A::WholeNumber}},
       kTask,
       kFileDialogs},
      {"read_selected_local_file", {{"token", A::Text}}, kTask, kFileDialogs},
      {"release_selected_local_files", {{"tokens", A::TextList}}, kMain, kFileDialogs},
      {"begin_native_save", {{"suggestedName", A::Text}}, kTask, kFileDialogs},
      {"append_native_save_chunk",
       {{"token", A::Text}, {"chunkBase64", A::Text}},
       kMain,
       kFileDialogs},
      {"complete_native_save", {{"token", A::Text}}, kTask, kFileDialogs},
      {"cancel_native_save", {{"token", A::Text}}, kMain, kFileDialogs},
      {"get_zotero_status", {}, kTask, kZotero},
      {"list_zotero_papers", {}, kTask, kZotero},
      {"read_zotero_attachment", {{"attachmentKey", A::Text}}, kTask, kZotero},
      {"open_zotero_item", {{"itemKey", A::Text}}, kMain, kZotero},
      {"match_zotero_papers", {{"candidates", A::PaperHashList}}, kTask, kZotero},
      {"get_desktop_info", {}, kMain},
      {"get_desktop_diagnostics", {}, kMain},
      {"copy_desktop_diagnostics", {}, kMain},
      {"send_web_notification",
       {{"title", A::Text}, {"body", A::Text, true}, {"href", A::Text, true}},
       kMain},
      {"is_main_window_focused", {}, kMain},
      {"open_notification_settings", {}, kMain},
      {"has_desktop_first_launch_marker", {}, kMain, {}, false},
      {"mark_desktop_first_launch_recorded", {}, kMain, {}, false},
      {"get_desktop_update_state", {}, kMain},
      {"check_desktop_update", {}, kTask},
      {"install_desktop_update", {}, kTask},
  };
  return commands;
}

}  // namespace

std::span<const CommandDecl> program_commands() { return table(); }

// Names are compared exactly, underscores and case included; an unknown name gives a null pointer
// that the caller must test.
const CommandDecl* find_program_command(std::string_view name) {
  const auto& all = table();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.name == name; });
  return it == all.end() ? nullptr : &*it;
}

// The order of the tests matters: a command closed to pages yields nothing even if it had a group,
// and a group takes the place of the command's own id.
std::optional<std::string> permission_of(const CommandDecl& decl) {
  if (!decl.page_callable) return std::nullopt;
  if (!decl.group.empty()) return std::string(decl.group);
  // For example "get_desktop_info" becomes "allow-get-desktop-info". No name in the table contains
  // a hyphen, so two different names cannot end up with the same id.
  std::string id = "allow-" + std::string(decl.name);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace tavrin::app_manifest
