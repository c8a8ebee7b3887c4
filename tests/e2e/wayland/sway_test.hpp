#pragma once
// The fixture of the Wayland suite: a headless sway of the test's own, the program's environment
// as one of its native clients, a launcher's activation token, and a pointer and a keyboard on
// sway's seat.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness/e2e_driver.hpp"
#include "e2e/wayland/seat_input.hpp"
#include "e2e/wayland/sway.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::e2e {

inline constexpr const char* kAppId = "cn.tavrin.desktop";

// Floating windows keep the size they ask for; the compositor grants activation requests.
inline constexpr const char* kSwayConfig = R"(output HEADLESS-1 resolution 1920x1200
xwayland disable
focus_on_window_activation focus
for_window [app_id="cn.tavrin.desktop"] floating enable
)";

class SwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sway.emplace(root.path() / "compositor", kSwayConfig);
    ASSERT_EQ(sway->error(), "") << "sway must run for this suite";
  }

  // The program's environment: a Wayland client of this compositor only.
  std::vector<std::pair<std::string, std::string>> client_env(
      std::vector<std::pair<std::string, std::string>> more = {}) const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"GDK_BACKEND", "wayland"},
        {"WAYLAND_DISPLAY", sway->socket()},
        {"DISPLAY", ""},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_ACTIVATION_TOKEN", ""},
        {"DESKTOP_STARTUP_ID", ""},
    };
    for (auto& kv : more) env.push_back(std::move(kv));
    return env;
  }

  // A token of the compositor's, as a launcher gets one for the program it starts.
  std::string launcher_token() const {
    std::string out = run_command("WAYLAND_DISPLAY='" + sway->socket() +
                                  "' " TAVRIN_E2E_ACTIVATION_TOKEN " 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The seat's pointer and keyboard, plugged in on first use; check ready() before clicking.
  const SeatInput& input() {
    if (!input_) input_.emplace(*sway, TAVRIN_E2E_SEAT_INPUT);
    return *input_;
  }

  // The place of the view's content on the layout: its floating container, whose border sway
  // leaves to the client's own decoration.
  static std::pair<int, int> content_origin(const nlohmann::json& view) {
    return {view["rect"]["x"].get<int>() + view["window_rect"]["x"].get<int>(),
            view["rect"]["y"].get<int>() + view["window_rect"]["y"].get<int>()};
  }

  testing::TempFolder root;
  std::optional<Sway> sway;

 private:
  std::optional<SeatInput> input_;
};

}  // namespace tavrin::e2e
