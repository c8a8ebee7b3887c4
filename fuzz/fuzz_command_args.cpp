// A page call's arguments: the first byte picks the payload kind (bit 0: raw bytes) and, for a
// name that is no command, the command whose arguments are read; then come the command name, a
// 0xFF byte and the body. Decoding must take each argument the page sent with the right type
// and refuse, naming it, the first one that is missing or of the wrong type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app_manifest/command_vocabulary.hpp"
#include "desktop_shell/command_args.hpp"
#include "fuzzing.hpp"

namespace app_manifest = tavrin::app_manifest;
using app_manifest::ArgType;
using nlohmann::json;
using tavrin::desktop_shell::CommandArgs;
using tavrin::desktop_shell::invalid_args_text;
using tavrin::fuzzing::require;

namespace {

// Whether a value of the argument's type must be taken or refused; records are read by their
// own readers and may go either way.
enum class Verdict { take, refuse, either };

bool all_strings(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

Verdict verdict_of(ArgType type, const json& value) {
  const auto take_if = [](bool ok) { return ok ? Verdict::take : Verdict::refuse; };
  switch (type) {
    case ArgType::Text:
      return take_if(value.is_string());
    case ArgType::Boolean:
      return take_if(value.is_boolean());
    case ArgType::WholeNumber:
      // "-0" parses as a signed zero: whether that is a whole number is the reader's choice.
      if (value.is_number_integer() && !value.is_number_unsigned() &&
          value.get<std::int64_t>() == 0)
        return Verdict::either;
      return take_if(value.is_number_unsigned());
    case ArgType::Number:
      return take_if(value.is_number());
    case ArgType::TextList:
      return take_if(all_strings(value));
    case ArgType::ToolbarTooltip:
    case ArgType::PaperHashList:
      return Verdict::either;
  }
  return Verdict::refuse;
}

bool holds_value(const CommandArgs& args, ArgType type, const std::string& key, const json& value) {
  switch (type) {
    case ArgType::Text:
      return args.text(key) == value.get<std::string>();
    case ArgType::Boolean:
      return args.boolean(key) == value.get<bool>();
    case ArgType::WholeNumber:
      return args.whole_number(key) == value.get<std::uint64_t>();
    case ArgType::Number:
      return args.number(key) == value.get<double>();
    case ArgType::TextList:
      return args.texts(key) == value.get<std::vector<std::string>>();
    case ArgType::ToolbarTooltip:
      return args.optional_tooltip(key).has_value();
    case ArgType::PaperHashList:
      return value.is_array() && args.paper_hashes(key).size() == value.size();
  }
  return false;
}

void check(const std::string& command, const app_manifest::CommandDecl& decl,
           const tavrin::platform::InvokeBody& body) {
  const auto result = tavrin::desktop_shell::decode_command_args(command, decl.args, body);
  const bool bytes = body.kind == tavrin::platform::InvokeBody::Kind::Bytes;
  const json payload = bytes ? json() : tavrin::fuzzing::parse_whole_text(body.data);
  for (const auto& arg : decl.args) {
    const std::string key(arg.key);
    const json* value = nullptr;
    if (payload.is_object()) {
      if (const auto it = payload.find(key); it != payload.end()) value = &*it;
    }
    if (arg.optional && (!value || value->is_null())) {
      require(!result || !result->has(key), "an absent optional argument stays absent");
      continue;
    }
    if (bytes) {
      require(!result &&
                  result.error() ==
                      invalid_args_text(key, command,
                                        "command " + command + " expected a value for key " + key +
                                            " but the IPC call used a bytes "
                                            "payload"),
              "a bytes payload is refused for the first required argument");
      return;
    }
    if (!value) {
      require(!result && result.error() == invalid_args_text(key, command,
                                                             "command " + command +
                                                                 " missing required key " + key),
              "a missing argument is refused by name");
      return;
    }
    const Verdict verdict = verdict_of(arg.type, *value);
    if (!result) {
      if (result.error().starts_with(invalid_args_text(key, command, ""))) {
        require(verdict != Verdict::take, "a value of the right type is taken");
        return;
      }
      require(verdict != Verdict::refuse, "decoding stops at the first refused argument");
      continue;
    }
    require(verdict != Verdict::refuse, "a value of the wrong type is refused");
    require(holds_value(*result, arg.type, key, *value), "an argument holds the page's value");
  }
  require(result.has_value(), "a refusal names an argument that was refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto commands = app_manifest::program_commands();
  const auto parts = tavrin::fuzzing::split_parts(tavrin::fuzzing::text_of(data + 1, size - 1), 2);
  const std::string name(parts[0]);
  const auto* decl = app_manifest::find_program_command(name);
  if (!decl) decl = &commands[(data[0] >> 1) % commands.size()];
  const auto kind = (data[0] & 1) ? tavrin::platform::InvokeBody::Kind::Bytes
                                  : tavrin::platform::InvokeBody::Kind::Json;
  check(name, *decl, {kind, std::string(parts[1])});
  return 0;
}
