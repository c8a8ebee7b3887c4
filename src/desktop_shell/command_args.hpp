#pragma once
// Decoding of a page call's arguments by its command's schema, with the bridge's error texts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_manifest/command_vocabulary.hpp"
#include "desktop_shell/toolbar_tooltip.hpp"
#include "platform/ipc.hpp"
#include "support/expected.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::desktop_shell {

// The decoded arguments, by key. A handler asks only for keys its schema declares; an optional
// key reads as nothing when it was missing or null. Record types come already read, so nothing of
// the payload (however deep its ignored parts) is kept or copied.
class CommandArgs {
 public:
  using Value = std::variant<std::string, bool, std::uint64_t, double, std::vector<std::string>,
                             DesktopToolbarTooltip, std::vector<zotero::TavrinPaperHash>>;

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  std::uint64_t whole_number(std::string_view key) const { return get<std::uint64_t>(key); }
  double number(std::string_view key) const { return get<double>(key); }
  const std::vector<std::string>& texts(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  const std::vector<zotero::TavrinPaperHash>& paper_hashes(std::string_view key) const {
    return get<std::vector<zotero::TavrinPaperHash>>(key);
  }

  std::optional<std::string> optional_text(std::string_view key) const {
    return optional<std::string>(key);
  }
  std::optional<double> optional_number(std::string_view key) const {
    return optional<double>(key);
  }
  std::optional<DesktopToolbarTooltip> optional_tooltip(std::string_view key) const {
    return optional<DesktopToolbarTooltip>(key);
  }
  bool has(std::string_view key) const { return values_.find(key) != values_.end(); }

  void set(std::string key, Value value) {
    values_.insert_or_assign(std::move(key), std::move(value));
  }

 private:
  template <class T>
  const T& get(std::string_view key) const;
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<T>(it->second);
  }
  std::map<std::string, Value, std::less<>> values_;
};

// "invalid args `<key>` for command `<command>`: <detail>".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// Decodes `body` by the command's arguments in order; the first failure is answered as its text.
support::Expected<CommandArgs, std::string> decode_command_args(
    std::string_view command, const std::vector<app_manifest::ArgDecl>& args,
    const platform::InvokeBody& body);

}  // namespace tavrin::desktop_shell
