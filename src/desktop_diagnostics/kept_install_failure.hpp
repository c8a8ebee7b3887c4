#pragma once
// An install at quit that fails for a reason that will not change ends the program; its failure
// is kept in the per-user state folder so that the next start's outcome record begins with it.
// The file is carried to one next start only.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/clock.hpp"

namespace tavrin::desktop_diagnostics {

inline constexpr std::string_view kKeptInstallFailureName = "last-install-failure.json";

// `<state folder>/last-install-failure.json`.
platform::Result<std::filesystem::path> kept_install_failure_path(const platform::App& app);

// Writes {"version", "error", "failedAt"} whole: a temporary file flushed, then renamed over.
platform::Status keep_install_failure_for_next_start(const platform::App& app,
                                                     const std::string& version,
                                                     const std::string& error,
                                                     const support::Clock& clock);

// At start-up, once the outcome record is registered: a kept failure becomes the last outcome
// ("install_failed", its version and time) and the file is removed. A damaged one is reported on
// standard error and removed.
void restore_kept_install_failure(platform::App& app);

}  // namespace tavrin::desktop_diagnostics
