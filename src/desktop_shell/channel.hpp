#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tavrin::desktop_shell {

// The host names and channel of the build. Tests swap them in-process to cover both channels.
struct HostSettings {
  std::string channel;
  std::string production_host;
  std::string internal_test_host;

  static HostSettings from_build();
};

const HostSettings& host_settings();
// Replaces the settings for the rest of the process (tests only) and resets the active host.
void override_host_settings_for_tests(HostSettings settings);
// Test harnesses only: serves the web application from `origin` (a loopback fixture) for the
// rest of the process; restoring the host at start-up then keeps it.
void pin_configured_host_for_tests(std::string origin);
bool configured_host_pinned_for_tests();

struct InternalEnvironment {
  std::string_view name;   // the persisted form
  std::string_view label;  // shown in the switch notification
  std::string url;
};

inline constexpr std::size_t kInternalEnvironmentCount = 3;
// 0 production, 1 preview, 2 test.
std::array<InternalEnvironment, kInternalEnvironmentCount> internal_environments();
std::optional<std::size_t> internal_environment_index(std::string_view persisted);

std::string configured_channel();
bool is_internal_channel();
std::string channel_default_host();
std::string configured_host();
void set_active_tavrin_host(std::string_view host);

platform::Result<std::filesystem::path> internal_environment_path(const platform::App& app);
// Reads the persisted environment (if any) and sets the active host; cannot fail.
void initialize_configured_host(platform::App& app);
// The environment that the file's content selects: test when missing or unrecognised.
std::size_t environment_from_file_content(const std::optional<std::string>& content);
void switch_internal_environment(platform::App& app, std::size_t index);

}  // namespace tavrin::desktop_shell
