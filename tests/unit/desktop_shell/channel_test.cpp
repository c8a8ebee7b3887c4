/*
 * Checks how the build channel and a saved choice decide which host the shell loads. The host
 * settings are process-wide rather than held by the app, so each test sets them through the
 * fixture first and the fixture puts the build's values back afterwards. At start-up the saved
 * file is read into the active host; a switch changes that host, writes the file, moves the
 * content view and notifies. Real files in a temporary folder carry the choice from one step to
 * the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_shell/channel.hpp"
#include "desktop_shell/main_window.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::desktop_shell {
namespace {

namespace fs = std::filesystem;

class ChannelTest : public ::testing::Test {
 protected:
  // The second value yields two hosts, itself and a "preview." form; the third is used whole as
  // the QA host.
  void use_channel(const std::string& channel) {
    override_host_settings_for_tests({channel, "tavrin.test", "tavrin-qa.quenlo.test"});
  }
  void TearDown() override { override_host_settings_for_tests(HostSettings::from_build()); }
  fs::path config_dir() const { return *app->paths().config; }
  void write_environment_file(const std::string& content) {
    fs::create_directories(config_dir());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the next read. Binary mode keeps bytes such as \n and \xff unchanged.
    std::ofstream(config_dir() / "internal-environment", std::ios::binary) << content;
  }
  std::string read_environment_file() {
    std::ifstream in(config_dir() / "internal-environment", std::ios::binary);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared before the app, whose initializer needs the path; the folder is therefore also
  // destroyed after the app.
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
};

TEST_F(ChannelTest, EnvironmentTableHasTheFixedUrlForms) {
  use_channel("internal");
  auto all = internal_environments();
  EXPECT_EQ(all[0].url, "https://tavrin.test");
  EXPECT_EQ(all[1].url, "https://preview.tavrin.test");
  EXPECT_EQ(all[2].url, "https://tavrin-qa.quenlo.test");
  EXPECT_EQ(all[0].url.size(), 19u);
  EXPECT_EQ(all[1].url.size(), 27u);
  EXPECT_EQ(all[2].url.size(), 29u);
}

TEST_F(ChannelTest, ChannelIsTrimmedAndDefaultsToPublic) {
  // Trimming comes before the default, so blanks alone also give "public". Letter case is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"public", "public"}, {"internal", "internal"}, {"  internal \n", "internal"},
      {"", "public"},       {"   ", "public"},        {"Internal", "Internal"},
  };
  for (const auto& [build, expected] : cases) {
    use_channel(build);
    EXPECT_EQ(configured_channel(), expected) << "'" << build << "'";
  }
  // "Internal" is returned as written but does not count as internal, so the host is the public
  // one.
  use_channel("Internal");
  EXPECT_FALSE(is_internal_channel());
  EXPECT_EQ(configured_host(), "https://tavrin.test");
}

struct FileCase {
  const char* channel;
  std::optional<std::string> file;  // nullopt: no file at all
  const char* host;
};

TEST_F(ChannelTest, RestoredHostFollowsChannelAndFile) {
  // On the internal channel the trimmed text must match a known name exactly; otherwise the QA
  // host is used. The public channel ignores the file. In "pre\xffview" the escape ends at v,
  // which is no hex digit.
  const FileCase cases[] = {
      {"internal", std::nullopt, "https://tavrin-qa.quenlo.test"},
      {"internal", "preview\n", "https://preview.tavrin.test"},
      {"internal", "  preview  ", "https://preview.tavrin.test"},
      {"internal", "Preview", "https://tavrin-qa.quenlo.test"},
      {"internal", "", "https://tavrin-qa.quenlo.test"},
      {"internal", "production", "https://tavrin.test"},
      {"internal", "staging", "https://tavrin-qa.quenlo.test"},
      {"internal", std::string("pre\xffview"), "https://tavrin-qa.quenlo.test"},
      {"public", "preview", "https://tavrin.test"},
      {"public", std::nullopt, "https://tavrin.test"},
  };
  for (const auto& c : cases) {
    use_channel(c.channel);
    std::error_code ec;
    // Clears the previous row's file; without this a nullopt row would read the old choice.
    fs::remove(config_dir() / "internal-environment", ec);
    if (c.file) write_environment_file(*c.file);
    initialize_configured_host(*app);
    EXPECT_EQ(configured_host(), c.host) << c.channel << " / " << c.file.value_or("<none>");
  }
}

TEST_F(ChannelTest, ActiveHostLosesEveryTrailingSlash) {
  use_channel("public");
  EXPECT_EQ(configured_host(), "https://tavrin.test");  // before any write: the channel default
  set_active_tavrin_host("https://preview.tavrin.test//");
  EXPECT_EQ(configured_host(), "https://preview.tavrin.test");
  set_active_tavrin_host("/");
  EXPECT_EQ(configured_host(), "") << "a lone slash leaves the empty text";
}

TEST_F(ChannelTest, SwitchOnPublicChannelDoesNothing) {
  use_channel("public");
  initialize_configured_host(*app);
  switch_internal_environment(*app, 1);
  EXPECT_EQ(configured_host(), "https://tavrin.test");
  EXPECT_FALSE(fs::exists(config_dir() / "internal-environment"));
  EXPECT_TRUE(app->notifications().empty());
}

TEST_F(ChannelTest, SwitchPersistsNavigatesShowsAndNotifies) {
  use_channel("internal");
  initialize_configured_host(*app);
  ASSERT_TRUE(build_main_window(*app));
  // Hidden first, so that the later visibility check can only pass if the switch shows the window.
  app->headless_window(kMainWindowLabel)->visible = false;

  switch_internal_environment(*app, 1);
  EXPECT_EQ(configured_host(), "https://preview.tavrin.test");
  EXPECT_EQ(read_environment_file(), "preview");
  EXPECT_EQ(app->webview(kMainContentLabel)->url(), "https://preview.tavrin.test/papers");
  EXPECT_TRUE(app->headless_window(kMainWindowLabel)->visible);
  ASSERT_EQ(app->notifications().size(), 1u);
  EXPECT_EQ(app->notifications()[0].title, "Tavrin 内部环境已切换");
  EXPECT_EQ(app->notifications()[0].body, "当前使用预发环境（https://preview.tavrin.test）。");

  // The next start restores the choice.
  set_active_tavrin_host("https://elsewhere.test");
  // The active host was changed just before, so only the saved file can bring the preview host
  // back.
  initialize_configured_host(*app);
  EXPECT_EQ(configured_host(), "https://preview.tavrin.test");
}

TEST_F(ChannelTest, SwitchGoesOnWhenTheFileCannotBeWritten) {
  use_channel("internal");
  // A file where the configuration folder should be.
  fs::create_directories(config_dir().parent_path());
  std::ofstream(config_dir()) << "not a folder";
  ::testing::internal::CaptureStderr();
  switch_internal_environment(*app, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the fixed start is compared, since the rest of the message depends on the failure.
  EXPECT_EQ(err.find("[Tavrin Desktop] failed to persist internal environment: "), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The switch still takes effect for this run: index 0 replaces the QA default, and the
  // notification is sent.
  EXPECT_EQ(configured_host(), "https://tavrin.test");
  EXPECT_EQ(app->notifications().size(), 1u);
}

}  // namespace
}  // namespace tavrin::desktop_shell
