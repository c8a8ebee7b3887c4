// Release facts from a found release, the two answers' JSON, the check result from the state, and
// the updater built from the application record.
#include <gtest/gtest.h>

#include "support_headless/program_fixture.hpp"
#include "unit/updates/update_fixture.hpp"
#include "updates/desktop_updater.hpp"
#include "updates/release_metadata.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

using Policy = DesktopUpdatePolicy;

UpdateRelease release_of(nlohmann::json manifest, std::optional<std::string> notes = {}) {
  UpdateRelease r;
  r.version = "0.2.0";
  r.notes = std::move(notes);
  r.manifest = std::move(manifest);
  return r;
}

// Three things make a release mandatory: the boolean true under "mandatory", the policy text
// "mandatory", or a minimum above the running version. Each also turns the policy into Mandatory,
// even when the manifest asks for installOnQuit.
TEST(FromUpdate, ReadsTheThreeKeysAgainstTheRunningVersion) {
  struct Case {
    const char* name;
    nlohmann::json manifest;
    std::optional<std::string> minimum;
    bool mandatory;
    Policy policy;
  };
  using J = nlohmann::json;
  // A value of the wrong type or an unknown spelling counts as absent and is no error. A minimum
  // that is not a version, such as "v1.0.0", is kept as text but forces nothing. Against 0.1.12,
  // "0.1.12-beta" is lower and so not mandatory, while "0.1.12+1" ranks higher: this comparison
  // takes build metadata into account, unlike SemVer precedence.
  const Case cases[] = {
      {"none of the keys", J{{"version", "0.2.0"}}, std::nullopt, false, Policy::Prompt},
      {"not an object", J::array({1, 2}), std::nullopt, false, Policy::Prompt},
      {"installOnQuit", J{{"policy", "installOnQuit"}}, std::nullopt, false, Policy::InstallOnQuit},
      {"installOnQuit and mandatory", J{{"policy", "installOnQuit"}, {"mandatory", true}},
       std::nullopt, true, Policy::Mandatory},
      {"capital I", J{{"policy", "InstallOnQuit"}}, std::nullopt, false, Policy::Prompt},
      {"leading blank", J{{"policy", " installOnQuit"}}, std::nullopt, false, Policy::Prompt},
      {"policy not a string", J{{"policy", 1}}, std::nullopt, false, Policy::Prompt},
      {"policy mandatory", J{{"policy", "mandatory"}}, std::nullopt, true, Policy::Mandatory},
      {"mandatory as the string true", J{{"mandatory", "true"}}, std::nullopt, false,
       Policy::Prompt},
      {"mandatory 1", J{{"mandatory", 1}}, std::nullopt, false, Policy::Prompt},
      {"mandatory false", J{{"mandatory", false}, {"policy", "installOnQuit"}}, std::nullopt, false,
       Policy::InstallOnQuit},
      {"blank minimum", J{{"minimumSupportedVersion", "  \t "}}, std::nullopt, false,
       Policy::Prompt},
      {"minimum not a string", J{{"minimumSupportedVersion", 12}}, std::nullopt, false,
       Policy::Prompt},
      {"minimum with a v", J{{"minimumSupportedVersion", "v1.0.0"}}, "v1.0.0", false,
       Policy::Prompt},
      {"minimum with inner blank", J{{"minimumSupportedVersion", "1.0. 0"}}, "1.0. 0", false,
       Policy::Prompt},
      {"minimum equal", J{{"minimumSupportedVersion", "0.1.12"}}, "0.1.12", false, Policy::Prompt},
      {"minimum above", J{{"minimumSupportedVersion", "0.1.13"}, {"policy", "installOnQuit"}},
       "0.1.13", true, Policy::Mandatory},
      {"minimum trimmed", J{{"minimumSupportedVersion", " 0.1.13\n"}}, "0.1.13", true,
       Policy::Mandatory},
      {"minimum pre-release", J{{"minimumSupportedVersion", "0.1.12-beta"}}, "0.1.12-beta", false,
       Policy::Prompt},
      {"minimum build metadata", J{{"minimumSupportedVersion", "0.1.12+1"}}, "0.1.12+1", true,
       Policy::Mandatory},
  };
  const auto running = *support::SemVer::parse("0.1.12");
  for (const auto& c : cases) {
    // The rows differ in the manifest alone; the release version and the running version stay the
    // same throughout.
    const auto m = DesktopUpdateMetadata::from_update(release_of(c.manifest), running);
    EXPECT_EQ(m.minimum_supported_version, c.minimum) << c.name;
    EXPECT_EQ(m.mandatory, c.mandatory) << c.name;
    EXPECT_EQ(m.policy, c.policy) << c.name;
  }
}

TEST(FromUpdate, TrimsNotes) {
  const auto running = *support::SemVer::parse("0.1.12");
  // Notes that are blank after trimming become absent, not empty, and the ideographic space U+3000
  // counts as blank. Line breaks inside the text stay.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t\u3000", std::nullopt},
      {"\n 第一行\n第二行 \n", "第一行\n第二行"},
  };
  for (const auto& [notes, expected] : cases)
    EXPECT_EQ(DesktopUpdateMetadata::from_update(release_of({}, notes), running).notes, expected);
}

// The answers are compared as exact text, so the order of keys and the lack of spaces are part of
// what is checked. Absent values are written as null and their keys are not left out.
TEST(UpdateAnswers, JsonBytes) {
  EXPECT_EQ(to_json(DesktopUpdateCheckResult{.current_version = "0.1.12"}),
            R"({"available":false,"version":null,"current_version":"0.1.12","notes":null,)"
            R"("policy":"prompt","mandatory":false,"minimum_supported_version":null})");
  EXPECT_EQ(to_json(DesktopUpdateCheckResult{true, "0.2.0", "0.1.12", "说明 \"一\"\n二",
                                             Policy::InstallOnQuit, false, "0.1.0"}),
            R"({"available":true,"version":"0.2.0","current_version":"0.1.12",)"
            R"("notes":"说明 \"一\"\n二","policy":"installOnQuit","mandatory":false,)"
            R"("minimum_supported_version":"0.1.0"})");
  // A failure carries a message and no version; the success below has them the other way round.
  EXPECT_EQ(to_json(DesktopUpdateInstallResult{false, std::nullopt, "当前已是最新版本。"}),
            R"({"success":false,"version":null,"message":"当前已是最新版本。"})");
  EXPECT_EQ(to_json(DesktopUpdateInstallResult{true, "0.2.0", std::nullopt}),
            R"({"success":true,"version":"0.2.0","message":null})");
}

// Provides an app that holds the application record and an update state still at its default, with
// no transport override and no window.
class WithApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is shared between tests and const, and the cast only satisfies the signature of
    // manage. A test that needs other values must change a copy, as the updater test does.
    app->manage(std::const_pointer_cast<app_manifest::AppContext>(testing::shared_app_context()));
    app->manage(std::make_shared<DesktopUpdateRuntimeState>());
  }
  // Declared before the app because the app's initializer uses its path. Members are destroyed in
  // reverse order, so the folder also outlives the app.
  testing::TempFolder temp;
  std::unique_ptr<platform::headless::HeadlessApp> app = testing::bare_app(temp.path());
};

TEST_F(WithApp, CheckResultFromTheStateDuringADownload) {
  const DesktopUpdateMetadata meta{"0.1.0", "notes", false, Policy::InstallOnQuit};
  replace_desktop_update_state(
      *app,
      desktop_update_state_with_metadata(DesktopUpdatePhase::Downloading, "0.2.0", 512, 1024,
                                         std::nullopt, meta),
      false);
  // A release counts as available while it is still downloading. The running version comes from
  // the application record, and the byte counts 512 and 1024 do not appear in the answer.
  EXPECT_EQ(current_desktop_update_check_result(*app),
            (DesktopUpdateCheckResult{true, "0.2.0", "0.1.12", "notes", Policy::InstallOnQuit,
                                      false, "0.1.0"}));
}

TEST_F(WithApp, UpdaterFromTheRecord) {
  // The shipped record: the build's endpoint and key.
  EXPECT_TRUE(desktop_updater(*app));

  testing::UpdateHost host;
  // A copy, since the endpoints and the key are changed below and the shared record must stay as
  // it is for other tests.
  auto context = std::make_shared<app_manifest::AppContext>(*testing::shared_app_context());
  context->plugins["updater"]["endpoints"] = nlohmann::ordered_json::array();
  auto empty = testing::bare_app(temp.path() / "empty");
  empty->manage(context);
  // The fake host stands behind the build's host name; the build's key stays.
  empty->manage(
      std::make_shared<UpdaterTestOverrides>(UpdaterTestOverrides{host.overrides().transport}));
  auto built = desktop_updater(*empty);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no update endpoint is configured");
  // The failure comes from building the updater, before anything is sent.
  EXPECT_EQ(host.server.requests().size(), 0u);

  // The app holds this same context object, so the change reaches the next call, which reads the
  // record again. The replaced transport does not relax the rule that an endpoint must be https.
  context->plugins["updater"]["endpoints"] = {"http://static.tavrin.test/latest.json"};
  EXPECT_EQ(desktop_updater(*empty).error(),
            "the update endpoint \"http://static.tavrin.test/latest.json\" is not an https URL");
  // The build's own endpoint is put back, so the key is the one thing left to refuse.
  context->plugins["updater"]["endpoints"] = {app_manifest::updater_endpoint_url()};
  context->plugins["updater"]["pubkey"] = "c2hvcnQ=";
  EXPECT_TRUE(
      desktop_updater(*empty).error().starts_with("the updater's public key cannot be used: "));
}

}  // namespace
}  // namespace tavrin::updates
