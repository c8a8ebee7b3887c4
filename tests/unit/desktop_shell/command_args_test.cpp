/*
 * Decodes raw call payloads against the program's own command declarations and checks both the
 * values read and the exact error texts. A small helper looks up the declaration by name and hands
 * its argument list to the decoder, so the tests depend on the real table and its order. Failures
 * come back as text in the result, while successful results are read through typed getters.
 * Optional, nested and very deep values get their own cases.
 */
#include "desktop_shell/command_args.hpp"

#include <gtest/gtest.h>

#include "app_manifest/command_vocabulary.hpp"

namespace tavrin::desktop_shell {
namespace {

using platform::InvokeBody;

// The body is destroyed when this returns, so the decoded arguments the tests read later must not
// refer to it. A command name absent from the table throws, which keeps a mistyped test name apart
// from a decoding error.
support::Expected<CommandArgs, std::string> decode(std::string_view command, InvokeBody body) {
  const auto* decl = app_manifest::find_program_command(command);
  if (!decl) throw std::logic_error("unknown command");
  return decode_command_args(decl->name, decl->args, body);
}

// The text is not checked here, so malformed JSON reaches the decoder as it stands.
InvokeBody json(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }
InvokeBody bytes(std::string data) { return {InvokeBody::Kind::Bytes, std::move(data)}; }

struct ErrorCase {
  const char* command;
  InvokeBody body;
  std::string error;
};

TEST(CommandArgs, ArgumentErrorsNameTheKeyAndTheCommand) {
  // Text that is not a JSON object, whether an array or not JSON at all, is reported like an
  // object without the key, but a bytes payload has its own message. Number errors tell -1, an
  // integer out of range, from 2.5, a floating point value. A tooltip may be an array or an
  // object: three elements are too few for its four fields, five are too many, and an empty object
  // fails on `x`, the first field.
  const std::vector<ErrorCase> cases = {
      {"cancel_native_save", json("{}"),
       "invalid args `token` for command `cancel_native_save`: command cancel_native_save missing "
       "required key token"},
      {"cancel_native_save", json("[\"t\"]"),
       "invalid args `token` for command `cancel_native_save`: command cancel_native_save missing "
       "required key token"},
      {"cancel_native_save", json("not json"),
       "invalid args `token` for command `cancel_native_save`: command cancel_native_save missing "
       "required key token"},
      {"read_selected_local_file", bytes("\x01\x02"),
       "invalid args `token` for command `read_selected_local_file`: command "
       "read_selected_local_file expected a value for key token but the IPC call used a bytes "
       "payload"},
      {"select_local_pdfs_v2", json(R"({"selectionKind":"file","maxFiles":-1,"maxFileBytes":1})"),
       "invalid args `maxFiles` for command `select_local_pdfs_v2`: invalid value: integer `-1`, "
       "expected u64"},
      {"select_local_pdfs_v2", json(R"({"selectionKind":"file","maxFiles":2.5,"maxFileBytes":1})"),
       "invalid args `maxFiles` for command `select_local_pdfs_v2`: invalid type: floating point "
       "`2.5`, expected u64"},
      // Decoding stops at the first failure, in the table's order.
      {"select_local_pdfs_v2", json(R"({"maxFiles":2.5})"),
       "invalid args `selectionKind` for command `select_local_pdfs_v2`: command "
       "select_local_pdfs_v2 missing required key selectionKind"},
      {"set_desktop_toolbar_state", json(R"({"showSidebarToggle":"true"})"),
       "invalid args `showSidebarToggle` for command `set_desktop_toolbar_state`: invalid type: "
       "string \"true\", expected a boolean"},
      {"release_selected_local_files", json(R"({"tokens":["a",1]})"),
       "invalid args `tokens` for command `release_selected_local_files`: invalid type: integer "
       "`1`, expected a string"},
      {"send_web_notification", json(R"({"title":null})"),
       "invalid args `title` for command `send_web_notification`: invalid type: null, expected a "
       "string"},
      {"set_desktop_toolbar_overlay", json(R"({"expanded":true,"tooltip":[10,34,"t"]})"),
       "invalid args `tooltip` for command `set_desktop_toolbar_overlay`: invalid length 3, "
       "expected struct DesktopToolbarTooltip with 4 elements"},
      {"set_desktop_toolbar_overlay", json(R"({"expanded":true,"tooltip":[10,34,"t","n",5]})"),
       "invalid args `tooltip` for command `set_desktop_toolbar_overlay`: invalid length 5, "
       "expected fewer elements in array"},
      {"set_desktop_toolbar_overlay", json(R"({"expanded":true,"tooltip":{}})"),
       "invalid args `tooltip` for command `set_desktop_toolbar_overlay`: missing field `x`"},
      {"set_desktop_toolbar_overlay",
       json(R"({"expanded":true,"tooltip":{"x":"10","y":1,"title":"","notes":""}})"),
       "invalid args `tooltip` for command `set_desktop_toolbar_overlay`: invalid type: string "
       "\"10\", expected f64"},
      {"set_desktop_toolbar_overlay", json(R"({"expanded":true,"tooltip":"x"})"),
       "invalid args `tooltip` for command `set_desktop_toolbar_overlay`: invalid type: string "
       "\"x\", expected struct DesktopToolbarTooltip"},
      {"match_zotero_papers", json(R"({"candidates":[{"paperId":"p","md5":"m"}]})"),
       "invalid args `candidates` for command `match_zotero_papers`: missing field `sha1`"},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.command, c.body);
    // Stops here on success, because the next line reads the error, which exists only after a
    // failure.
    ASSERT_FALSE(decoded) << c.command << " " << c.body.data;
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(CommandArgs, NumbersOptionalsAndExtraKeys) {
  // The integer 12 is accepted where a floating point number is read. A key the command does not
  // declare causes no error, but is not kept either.
  auto menu = decode("show_desktop_context_menu", json(R"({"x":12,"y":-3.5,"extra":{"a":[1]}})"));
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(menu->number("x"), 12.0);
  EXPECT_EQ(menu->number("y"), -3.5);
  EXPECT_FALSE(menu->has("extra"));

  // An absent optional key and an explicit null must read the same: no value. This differs from a
  // required key, where null is a type error.
  for (const char* body :
       {R"({"action":"back"})", R"({"action":"back","x":null,"y":null,"windowLabel":null})"}) {
    auto action = decode("desktop_toolbar_action", json(body));
    ASSERT_TRUE(action) << action.error();
    EXPECT_EQ(action->text("action"), "back");
    EXPECT_FALSE(action->optional_number("x"));
    EXPECT_FALSE(action->optional_number("y"));
    EXPECT_FALSE(action->optional_text("windowLabel"));
  }

  // 18446744073709551615 is 2^64-1, the largest u64. Passing it through a double would round it to
  // 2^64, so this row needs whole numbers to be parsed as integers.
  auto pick =
      decode("select_local_pdfs_v2",
             json(R"({"selectionKind":"f","maxFiles":18446744073709551615,"maxFileBytes":0})"));
  ASSERT_TRUE(pick) << pick.error();
  EXPECT_EQ(pick->whole_number("maxFiles"), 18446744073709551615ull);

  // In the array form the fields are taken by position: x, y, title, then notes.
  auto tooltip = decode("set_desktop_toolbar_overlay",
                        json(R"({"expanded":false,"tooltip":[10,34,"title","notes"]})"));
  ASSERT_TRUE(tooltip) << tooltip.error();
  auto read = tooltip->optional_tooltip("tooltip");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->x, 10);
  EXPECT_EQ(read->y, 34);
  EXPECT_EQ(read->title, "title");
  EXPECT_EQ(read->notes, "notes");
}

// A record with a very deep value under a key its reader ignores: the value is skipped, and
// nothing of it is kept, copied or walked recursively.
TEST(CommandArgs, DeepValuesUnderIgnoredKeysDecode) {
  // One opening and one closing bracket per level make 300,000 characters. A reader using a stack
  // frame per level could run out of stack at this depth.
  constexpr std::size_t kDepth = 150'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  struct Case {
    const char* command;
    std::string body;
  };
  // The deep value sits once directly in a record and once in a record inside a list, so both ways
  // of reading records have to skip it.
  const Case cases[] = {
      {"set_desktop_toolbar_overlay",
       R"({"expanded":true,"tooltip":{"x":1,"y":2,"title":"t","notes":"n","extra":)" + deep + "}}"},
      {"match_zotero_papers",
       R"({"candidates":[{"paperId":"p","md5":"m","sha1":"s","extra":)" + deep + "}]}"},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.command, json(c.body));
    ASSERT_TRUE(decoded) << c.command << ": " << decoded.error();
  }
  // Decoded again to look at the content: skipping the extra key must not lose the fields before
  // it.
  auto matched = decode(cases[1].command, json(cases[1].body));
  ASSERT_EQ(matched->paper_hashes("candidates").size(), 1u);
  EXPECT_EQ(matched->paper_hashes("candidates")[0].sha1, "s");
}

// With no arguments declared, the payload is not examined. Empty text is not valid JSON and still
// passes, as do raw bytes, which fail for a command with a required key.
TEST(CommandArgs, CommandsWithoutArgumentsTakeAnyPayload) {
  EXPECT_TRUE(decode("get_desktop_info", {InvokeBody::Kind::Bytes, "raw"}));
  EXPECT_TRUE(decode("get_desktop_info", json("[1,2]")));
  EXPECT_TRUE(decode("get_desktop_info", json("")));
}

}  // namespace
}  // namespace tavrin::desktop_shell
