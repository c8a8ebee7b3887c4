// The eight local-file commands through the access table and the dispatcher, with scripted panels.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "desktop_shell/startup.hpp"
#include "platform/headless/headless_dialogs.hpp"
#include "support/base64.hpp"
#include "support_headless/headless_fixture.hpp"
#include "support_headless/program_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

namespace fs = std::filesystem;
using platform::InvokeBody;
using platform::InvokeReply;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessDialogs;
using platform::headless::HeadlessLaunch;

// The text is passed on without being parsed, so each test is responsible for its JSON.
InvokeBody json(std::string text) { return {InvokeBody::Kind::Json, std::move(text)}; }

// Makes any absent parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the size and time on disk are settled before a panel
// offers the file.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole milliseconds since the epoch, with the rest cut off and not rounded: 5 s and 123,999,999
// ns give 5000 + 123 = 5123. The expected lastModified is compared as text, so a different
// rounding would fail.
std::uint64_t modified_ms(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Tokens cannot be known beforehand, so tests take them out of the reply in the order they appear.
// With kind "save", the reply "save-1a-0" in quotes yields save-1a-0. No match gives an empty
// list, which is why callers check the count before indexing. The kind goes into the pattern
// unescaped, so it must be a plain word.
std::vector<std::string> tokens_in(const std::string& reply, const std::string& kind) {
  std::vector<std::string> tokens;
  const std::regex re(kind + "-[0-9a-f]+-[0-9a-f]+");
  for (std::sregex_iterator it(reply.begin(), reply.end(), re), end; it != end; ++it) {
    // Each match is copied out, so the tokens stay valid when the reply passed in was a temporary.
    tokens.push_back(it->str());
  }
  return tokens;
}

const char* const kCommands[] = {
    "select_local_pdfs",        "select_local_pdfs_v2",
    "read_selected_local_file", "release_selected_local_files",
    "begin_native_save",        "append_native_save_chunk",
    "complete_native_save",     "cancel_native_save",
};

// Runs one program per test with scripted panels. Tests queue a panel's answer on dialogs, send a
// command through call, and compare the reply as text.
class LocalFilesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    override_host_settings_for_tests({"public", "tavrin.test", "tavrin-qa.quenlo.test"});
    Program program = make_program(testing::shared_app_context());
    launched = platform::headless::launch(
        program.config, program.handlers, testing::test_process(),
        {testing::user_paths_in(temp.path()), runtime, [this](HeadlessApp& app) {
           // The scripted panels are registered in the launch hook, so they are in place before
           // any command can ask for one.
           app.manage<platform::Dialogs>(dialogs);
           (void)testing::hold_update_monitor(app);
         }});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // app.
    ASSERT_FALSE(launched.exit_code) << launched.fatal;
    app = launched.app.get();
    // Access depends on the page that is asking, so the content webview is put on an admitted host
    // first.
    ASSERT_TRUE(app->headless_webview(kMainContentLabel)->navigate("https://tavrin.test/papers"));
    // The program's own folders lie under the same temporary root. A separate folder lets a test
    // list its contents and see just what a save left there.
    files = temp.path() / "files";
    fs::create_directories(files);
  }
  void TearDown() override {
    // Ends the program while the panels, runtime and folders still exist, and before the host
    // settings change under it. After this, app points at nothing usable.
    launched = {};
    override_host_settings_for_tests(HostSettings::from_build());
  }

  // Sends one command and pumps the app until its future is ready, so a test reads as a series of
  // plain calls. The body must already be JSON text. A failed wait is recorded with EXPECT because
  // a function that returns a value cannot use ASSERT.
  InvokeReply call(const std::string& command, const std::string& body,
                   const std::string& webview = kMainContentLabel) {
    auto reply = app->invoke(webview, command, json(body));
    EXPECT_TRUE(app->pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command;
    return reply.get();
  }
  // The reply as the page sees it: JSON text, bytes as "bytes:<n>", errors in angle brackets.
  std::string text(const InvokeReply& r) {
    // The brackets keep an error apart from a result with the same characters: a result null reads
    // null, an error null reads <null>. Bytes give just their length here, so tests that care
    // about the content compare the data itself.
    switch (r.kind) {
      case InvokeReply::Kind::Json:
        return r.data;
      case InvokeReply::Kind::Bytes:
        return "bytes:" + std::to_string(r.data.size());
      case InvokeReply::Kind::Error:
        break;
    }
    return "<" + r.data + ">";
  }
  // Builds the expected entry from the file on disk, so the file must exist and be unchanged since
  // it was picked. A 10-byte a.pdf gives "name":"a.pdf","size":10. The name is not escaped, so
  // test files must avoid quotes and backslashes.
  std::string file_json(const std::string& token, const fs::path& path) {
    return R"({"token":")" + token + R"(","name":")" + path.filename().string() + R"(","size":)" +
           std::to_string(fs::file_size(path)) + R"(,"lastModified":)" +
           std::to_string(modified_ms(path)) + "}";
  }
  fs::path journal() const { return *app->paths().data / "native-save-recovery.json"; }

  testing::TempFolder temp;
  std::shared_ptr<platform::Runtime> runtime = std::make_shared<platform::Runtime>(2, 2);
  std::shared_ptr<HeadlessDialogs> dialogs = std::make_shared<HeadlessDialogs>();
  HeadlessLaunch launched;
  // Borrowed from launched, which owns the program.
  HeadlessApp* app = nullptr;
  fs::path files;
};

TEST_F(LocalFilesCommands, ForeignPagesAreRefusedBeforeAnyPanelOpens) {
  auto content = app->headless_webview(kMainContentLabel);
  for (const char* page :
       {"https://elsewhere.test/papers", "http://127.0.0.1:3001/", "about:blank"}) {
    ASSERT_TRUE(content->navigate(page));
    for (const char* command : kCommands) {
      // An empty object also lacks arguments that several of these commands require, yet the
      // answer is the access error. The page is therefore checked before the arguments are
      // decoded.
      EXPECT_EQ(text(call(command, "{}")),
                "<Command " + std::string(command) + " not allowed by ACL>")
          << page;
    }
  }
  EXPECT_TRUE(dialogs->requests().empty());
  // The program's own pages and the admitted hosts reach the commands.
  for (const char* page : {"https://tavrin.test/papers", "http://localhost:3001/papers"}) {
    ASSERT_TRUE(content->navigate(page));
    // Cancelling a token that was never issued answers null, which makes it a probe that reaches a
    // command without opening a panel or a session.
    EXPECT_EQ(text(call("cancel_native_save", R"({"token":"save-0-0"})")), "null") << page;
  }
  // The toolbar is a separate webview that this test never navigates, and it is admitted as well.
  EXPECT_EQ(text(call("cancel_native_save", R"({"token":"save-0-0"})", kMainToolbarLabel)), "null");
}

TEST_F(LocalFilesCommands, ArgumentsAreDecodedBeforeAnyPanelOpens) {
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  };
  // Each body leaves out one required key, so the error can name just that one. The second version
  // is given maxFiles, which moves its decoding on to maxFileBytes. Key names appear in the page's
  // spelling, such as chunkBase64.
  const Case cases[] = {
      {"select_local_pdfs", R"({"selectionKind":"files"})",
       "invalid args `maxFiles` for command `select_local_pdfs`: command select_local_pdfs "
       "missing required key maxFiles"},
      {"select_local_pdfs_v2", R"({"selectionKind":"files","maxFiles":2})",
       "invalid args `maxFileBytes` for command `select_local_pdfs_v2`: command "
       "select_local_pdfs_v2 missing required key maxFileBytes"},
      {"read_selected_local_file", "{}",
       "invalid args `token` for command `read_selected_local_file`: command "
       "read_selected_local_file missing required key token"},
      {"begin_native_save", "{}",
       "invalid args `suggestedName` for command `begin_native_save`: command begin_native_save "
       "missing required key suggestedName"},
      {"append_native_save_chunk", R"({"token":"save-1-0"})",
       "invalid args `chunkBase64` for command `append_native_save_chunk`: command "
       "append_native_save_chunk missing required key chunkBase64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(call(c.command, c.body)), "<" + std::string(c.error) + ">") << c.command;
  }
  // The cases include both selection commands and begin_native_save, which open panels when their
  // arguments are complete.
  EXPECT_TRUE(dialogs->requests().empty());
}

TEST_F(LocalFilesCommands, PickedFilesAreReadOnceThroughTheirTokens) {
  const fs::path a = files / "a.pdf";
  // The upper-case extension is accepted like the lower-case one.
  const fs::path b = files / "Scan.PDF";
  write_file(a, "%PDF-1.7 a");
  write_file(b, std::string(70'000, 'b'));
  dialogs->choose_files({a, b});
  const std::string picked =
      text(call("select_local_pdfs", R"({"selectionKind":"files","maxFiles":5})"));
  const auto tokens = tokens_in(picked, "read");
  ASSERT_EQ(tokens.size(), 2u) << picked;
  // With the tokens put back in, the whole reply is compared exactly, including the order in which
  // the panel returned the files.
  EXPECT_EQ(picked, "[" + file_json(tokens[0], a) + "," + file_json(tokens[1], b) + "]");
  ASSERT_EQ(dialogs->requests().size(), 1u);
  EXPECT_EQ(dialogs->requests()[0].kind, HeadlessDialogs::Kind::Files);

  // The content comes back as raw bytes, not as JSON or base64.
  const auto read = call("read_selected_local_file", R"({"token":")" + tokens[1] + R"("})");
  ASSERT_EQ(read.kind, InvokeReply::Kind::Bytes);
  EXPECT_EQ(read.data, read_file(b));
  // The first read used up the token. A released token, below, gets the same message, so the page
  // need not tell the two apart.
  EXPECT_EQ(text(call("read_selected_local_file", R"({"token":")" + tokens[1] + R"("})")),
            "<本地文件授权已失效，请重新选择。>");

  // This token has not been read yet, so it is the release alone that ends it.
  EXPECT_EQ(text(call("release_selected_local_files", R"({"tokens":[")" + tokens[0] + R"("]})")),
            "null");
  EXPECT_EQ(text(call("read_selected_local_file", R"({"token":")" + tokens[0] + R"("})")),
            "<本地文件授权已失效，请重新选择。>");
}

TEST_F(LocalFilesCommands, TheTwoSelectionVersionsAnswerCancelAndOversizeDifferently) {
  const fs::path big = files / "big.pdf";
  // One byte over the limit of 1000 used below.
  write_file(big, std::string(1001, 'x'));
  dialogs->cancel_next(HeadlessDialogs::Kind::Files);
  EXPECT_EQ(text(call("select_local_pdfs", R"({"selectionKind":"files","maxFiles":3})")), "[]");
  // The selection kind decides which panel opens, so the cancel is queued for the folder panel
  // this time.
  dialogs->cancel_next(HeadlessDialogs::Kind::Folder);
  EXPECT_EQ(text(call("select_local_pdfs_v2",
                      R"({"selectionKind":"folder","maxFiles":3,"maxFileBytes":1000})")),
            R"({"files":[],"issue":null})");
  dialogs->choose_files({big});
  EXPECT_EQ(text(call("select_local_pdfs_v2",
                      R"({"selectionKind":"files","maxFiles":3,"maxFileBytes":1000})")),
            R"({"files":[],"issue":{"code":"FILE_SIZE_EXCEEDED","fileName":"big.pdf",)"
            R"("actualBytes":1001,"limitBytes":1000}})");
  // The first version takes no byte limit, so the file just refused is handed out here with a
  // token.
  dialogs->choose_files({big});
  const std::string v1 =
      text(call("select_local_pdfs", R"({"selectionKind":"files","maxFiles":3})"));
  const auto tokens = tokens_in(v1, "read");
  ASSERT_EQ(tokens.size(), 1u) << v1;
  EXPECT_EQ(v1, "[" + file_json(tokens[0], big) + "]");
  EXPECT_EQ(text(call("select_local_pdfs", R"({"selectionKind":"album","maxFiles":3})")),
            "<不支持的本地选择模式。>");

  // A folder pick: the PDFs inside, hidden ones skipped, in path order.
  write_file(files / "tree" / "z.pdf", "z");
  // The mixed-case extension and the subfolder must both be found. z.pdf was written first but
  // tree/sub/m.Pdf sorts before tree/z.pdf, so creation order would give the wrong result.
  write_file(files / "tree" / "sub" / "m.Pdf", "m");
  write_file(files / "tree" / ".hidden.pdf", "h");
  write_file(files / "tree" / "notes.txt", "t");
  dialogs->choose_folder(files / "tree");
  const std::string folder = text(call(
      "select_local_pdfs_v2", R"({"selectionKind":"folder","maxFiles":10,"maxFileBytes":1000})"));
  const auto found = tokens_in(folder, "read");
  ASSERT_EQ(found.size(), 2u) << folder;
  // Two of the four files remain, and the one from the subfolder is named m.Pdf without its
  // folder.
  EXPECT_EQ(folder, R"({"files":[)" + file_json(found[0], files / "tree" / "sub" / "m.Pdf") + "," +
                        file_json(found[1], files / "tree" / "z.pdf") + R"(],"issue":null})");
}

TEST_F(LocalFilesCommands, AStreamedSaveIsJournaledAndLandsWhole) {
  // The save has this folder to itself, so the listing at the end shows anything it left beside
  // the target.
  const fs::path target = files / "out" / "report.pdf";
  fs::create_directories(target.parent_path());
  dialogs->choose_save_target(target);
  const std::string begun = text(call("begin_native_save", R"({"suggestedName":" a/b:c.pdf "})"));
  const auto tokens = tokens_in(begun, "save");
  ASSERT_EQ(tokens.size(), 1u) << begun;
  const std::string& token = tokens[0];
  EXPECT_EQ(begun, "\"" + token + "\"");
  ASSERT_EQ(dialogs->requests().size(), 1u);
  // The outer spaces are trimmed, and the slash and the colon each become an underscore, so the
  // name cannot point into another folder.
  EXPECT_EQ(dialogs->requests()[0].proposed_name, "a_b_c.pdf");
  // Read while the session is still open: the journal must name the token before the save
  // completes. The space after the colon is there because the journal is written indented, unlike
  // the replies.
  const std::string journaled = read_file(journal());
  EXPECT_NE(journaled.find(R"("token": ")" + token + "\""), std::string::npos) << journaled;

  std::string content;
  for (int i = 0; i < 3; ++i) {
    // The parts are 200,000, 200,001 and 200,002 bytes of a, b and c, so a lost, repeated or
    // swapped part changes the result. Together they make 600,003 bytes, more than the single
    // chunk refused below.
    const std::string part(200'000 + i, static_cast<char>('a' + i));
    content += part;
    EXPECT_EQ(
        text(call("append_native_save_chunk", R"({"token":")" + token + R"(","chunkBase64":")" +
                                                  support::base64_encode(part) + R"("})")),
        "null");
  }
  // Padded base64 comes in groups of four characters, and this has three. The refusal leaves the
  // session open, since the save still completes afterwards.
  EXPECT_EQ(
      text(call("append_native_save_chunk", R"({"token":")" + token + R"(","chunkBase64":"QQ="})")),
      "<保存数据块格式无效。>");
  // 524,289 bytes is 512 KiB plus one.
  EXPECT_EQ(text(call("append_native_save_chunk",
                      R"({"token":")" + token + R"(","chunkBase64":")" +
                          support::base64_encode(std::string(524'289, 'x')) + R"("})")),
            "<保存数据块超出大小限制。>");
  // Until completion the target does not exist, so a reader cannot meet half a file.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(text(call("complete_native_save", R"({"token":")" + token + R"("})")), "null");
  // Equality also proves that neither refused chunk added anything.
  EXPECT_EQ(read_file(target), content);
  // The finished session is taken out of the journal, and the file itself stays.
  EXPECT_EQ(read_file(journal()), "{\n  \"sessions\": []\n}");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"report.pdf"});

  EXPECT_EQ(text(call("complete_native_save", R"({"token":")" + token + R"("})")),
            "<本地保存会话已失效。>");
  // QQ== is valid base64 for the letter A, so it is the ended session that is refused here and not
  // the format.
  EXPECT_EQ(text(call("append_native_save_chunk",
                      R"({"token":")" + token + R"(","chunkBase64":"QQ=="})")),
            "<本地保存会话已失效。>");
}

TEST_F(LocalFilesCommands, ACancelledPanelOrSaveLeavesNothing) {
  dialogs->cancel_next(HeadlessDialogs::Kind::Save);
  // A dismissed panel is not an error; null in place of a token tells the page there is no
  // session.
  EXPECT_EQ(text(call("begin_native_save", R"({"suggestedName":"x.pdf"})")), "null");

  const fs::path target = files / "kept.pdf";
  write_file(target, "old");
  dialogs->choose_save_target(target);
  const auto tokens =
      tokens_in(text(call("begin_native_save", R"({"suggestedName":"x.pdf"})")), "save");
  ASSERT_EQ(tokens.size(), 1u);
  // bmV3 is base64 for "new", which must not reach the file that holds "old".
  EXPECT_EQ(text(call("append_native_save_chunk",
                      R"({"token":")" + tokens[0] + R"(","chunkBase64":"bmV3"})")),
            "null");
  EXPECT_EQ(text(call("cancel_native_save", R"({"token":")" + tokens[0] + R"("})")), "null");
  // Cancelling again is harmless, unlike completing again, which reports an ended session.
  EXPECT_EQ(text(call("cancel_native_save", R"({"token":")" + tokens[0] + R"("})")), "null");
  EXPECT_EQ(read_file(target), "old");
  std::vector<std::string> left;
  // The save was to land in this folder, so a leftover partial file would be listed here.
  for (const auto& e : fs::directory_iterator(files)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.pdf"});
  EXPECT_EQ(read_file(journal()), "{\n  \"sessions\": []\n}");

  // A panel that fails is reported with its reason, where a cancelled one just gives null.
  dialogs->script(HeadlessDialogs::Kind::Save, HeadlessDialogs::Fail{"no portal"});
  EXPECT_EQ(text(call("begin_native_save", R"({"suggestedName":"x.pdf"})")),
            "<打开保存对话框失败：no portal>");
}

}  // namespace
}  // namespace tavrin::desktop_shell
