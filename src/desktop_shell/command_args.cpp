/*
 * Turns the payload of a page call into typed values, guided by the command's argument
 * declarations. decode_command_args splits the JSON object into raw member texts and decodes the
 * declared ones in order, stopping at the first failure; read_value picks the reader for each
 * type. Handlers then fetch values by key through the CommandArgs accessors, which rely on the
 * declared type matching the accessor used.
 */
#include "desktop_shell/command_args.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "desktop_shell/toolbar_tooltip.hpp"
#include "support/json_members.hpp"
#include "support/strict_json.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::desktop_shell {
namespace json = support::json;
using app_manifest::ArgDecl;
using app_manifest::ArgType;

namespace {

// T has to be one of the alternatives of CommandArgs::Value. The schema's error text passes
// through unchanged, and the caller adds key and command.
template <class T>
support::Expected<CommandArgs::Value, std::string> read_as(const nlohmann::json& value,
                                                           const json::Schema<T>& schema) {
  auto read = json::read_json_value(value, schema);
  if (!read) return support::unexpected(std::move(read).error());
  return CommandArgs::Value(std::move(*read));
}

support::Expected<CommandArgs::Value, std::string> read_value(ArgType type,
                                                              const nlohmann::json& value) {
  // A new ArgType needs a case here; a value without one ends in the error after the switch.
  switch (type) {
    case ArgType::Text:
      return read_as(value, json::schema_for<std::string>());
    case ArgType::Boolean:
      return read_as(value, json::schema_for<bool>());
    case ArgType::WholeNumber:
      return read_as(value, json::schema_for<std::uint64_t>());
    case ArgType::Number:
      return read_as(value, json::schema_for<double>());
    case ArgType::TextList:
      return read_as(value, json::schema_for<std::vector<std::string>>());
    case ArgType::ToolbarTooltip:
      return read_as(value, toolbar_tooltip_schema());
    case ArgType::PaperHashList: {
      // The Zotero bridge's own reader, so the page sees one wording for its records.
      auto read = zotero::read_candidates(value);
      if (!read) return support::unexpected(std::move(read).error());
      return CommandArgs::Value(std::move(*read));
    }
  }
  return support::unexpected(std::string("unknown argument type"));
}

}  // namespace

// Throws std::out_of_range for a key that was not decoded, and std::get throws
// std::bad_variant_access when the stored type differs from T. The reference points into the map,
// so it must not outlive these arguments.
template <class T>
const T& CommandArgs::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::out_of_range("no decoded argument " + std::string(key));
  return std::get<T>(it->second);
}

// The header only declares get, so each type its accessors use must be instantiated here; leaving
// one out would fail at link time. The optional accessors need no entry, as their template is
// defined in the header.
template const std::string& CommandArgs::get<std::string>(std::string_view) const;
template const bool& CommandArgs::get<bool>(std::string_view) const;
template const std::uint64_t& CommandArgs::get<std::uint64_t>(std::string_view) const;
template const double& CommandArgs::get<double>(std::string_view) const;
template const std::vector<std::string>& CommandArgs::get<std::vector<std::string>>(
    std::string_view) const;
template const std::vector<zotero::TavrinPaperHash>&
    CommandArgs::get<std::vector<zotero::TavrinPaperHash>>(std::string_view) const;

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

support::Expected<CommandArgs, std::string> decode_command_args(std::string_view command,
                                                                const std::vector<ArgDecl>& args,
                                                                const platform::InvokeBody& body) {
  CommandArgs decoded;
  if (args.empty()) return decoded;  // any payload will do

  const bool bytes = body.kind == platform::InvokeBody::Kind::Bytes;
  // Only the declared members are decoded: a chunk's text is read once, straight into its
  // argument, and nothing of the rest of the payload is built.
  std::optional<std::vector<json::Member>> members;
  // For a bytes payload, or when no members can be taken from the text, `members` stays empty and
  // each argument counts as absent.
  if (!bytes) members = json::object_members(body.data);

  for (const ArgDecl& arg : args) {
    const std::string key(arg.key);
    const json::Member* member = members ? json::find_member(*members, key) : nullptr;
    // Comes before the bytes check, so a command whose arguments are all optional also accepts a
    // bytes payload. An explicit null is skipped like a missing key; for a required argument it
    // goes on to the reader.
    if (arg.optional && (!member || member->value == "null")) continue;
    if (bytes) {
      return support::unexpected(invalid_args_text(key, command,
                                                   "command " + std::string(command) +
                                                       " expected a value for key " + key +
                                                       " but the IPC call used a bytes payload"));
    }
    if (!member) {
      return support::unexpected(invalid_args_text(
          key, command, "command " + std::string(command) + " missing required key " + key));
    }
    // Shortcut for long texts: the literal is unescaped directly, without building a JSON value
    // first. If that yields nothing, the general path below decides and words the error.
    if (arg.type == ArgType::Text && member->value.front() == '"') {
      if (auto text = json::string_literal_value(member->value)) {
        decoded.set(key, std::move(*text));
        continue;
      }
    }
    // Exceptions are switched off, so malformed text gives a discarded value for read_value to
    // judge instead of throwing.
    auto read = read_value(arg.type, nlohmann::json::parse(member->value, nullptr, false));
    if (!read) return support::unexpected(invalid_args_text(key, command, read.error()));
    decoded.set(key, std::move(*read));
  }
  return decoded;
}

}  // namespace tavrin::desktop_shell
