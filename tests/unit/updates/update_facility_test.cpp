// The network facility the update flows use, against the fake update host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support_headless/program_fixture.hpp"
#include "unit/updates/update_fixture.hpp"
#include "updates/install_on_quit.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

// An exit request ends an archive download that waits on the host at once, while the app still
// runs; without it the download would wait out its 60 seconds of silence.
TEST(NetworkUpdateFacility, AnExitRequestEndsADownloadThatWaitsOnTheHost) {
  testing::UpdateHost host;
  const std::string archive = testing::archive_bytes(200'000);
  host.offer("0.2.0", archive);
  host.server.serve(testing::kArchivePath, {.body = archive, .stall_after = 1000});

  testing::TempFolder temp;
  auto app = testing::bare_app(temp.path());
  app->manage(std::const_pointer_cast<app_manifest::AppContext>(testing::shared_app_context()));
  app->manage(std::make_shared<DesktopUpdateRuntimeState>());
  app->manage(std::make_shared<UpdaterTestOverrides>(host.overrides()));

  auto facility = make_update_facility(*app);
  ASSERT_TRUE(facility) << facility.error();
  auto found = (*facility)->check();
  ASSERT_TRUE(found && *found);
  std::promise<void> first_chunk;
  bool told = false;
  auto download = std::async(std::launch::async, [&] {
    return (*facility)->download(
        **found,
        [&](std::uint64_t, std::optional<std::uint64_t>) {
          if (!std::exchange(told, true)) first_chunk.set_value();
        },
        [] {}, app->state<DesktopUpdateRuntimeState>()->exit_gate.token());
  });
  first_chunk.get_future().wait();
  const auto asked = std::chrono::steady_clock::now();
  note_exit_requested(*app);
  const auto result = download.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("the program is closing"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace tavrin::updates
