/*
 * Remembers lasting install failures by release version and consults them before a new attempt.
 * note_install_failure writes the error text into the runtime state's map, and install_possible
 * reads it under the same lock.
 */
#include "updates/install_gate.hpp"

#include <cstdio>

#include "updates/update_store.hpp"

namespace tavrin::updates {

support::Status install_possible(platform::App& app, UpdateFacility& facility,
                                 const UpdateRelease& release) {
  if (auto runtime = app.state<DesktopUpdateRuntimeState>()) {
    // The lookup yields a nested optional: an empty inner value means that no failure is noted for
    // this version.
    auto known = runtime->lasting_install_failures.with_lock(
        [&](LastingInstallFailures& failures) -> std::optional<std::string> {
          auto found = failures.find(release.version);
          if (found == failures.end()) return std::nullopt;
          return found->second;
        });
    // A noted failure answers first, with its original text; the facility is asked only when there
    // is none.
    if (known && *known) return support::unexpected(**known);
  }
  return facility.can_install();
}

bool note_install_failure(platform::App& app, UpdateFacility& facility,
                          const UpdateRelease& release, const ArchiveBytes& archive,
                          const std::string& error) {
  // Failures that may pass are not stored, so the same version can be tried again in this run.
  if (!facility.install_failure_lasts(release, archive)) return false;
  if (auto runtime = app.state<DesktopUpdateRuntimeState>())
    (void)runtime->lasting_install_failures.with_lock(
        [&](LastingInstallFailures& failures) { failures[release.version] = error; });
  return true;
}

void log_update_failure(const std::string& text) {
  std::fprintf(stderr, "[Tavrin Desktop] %s\n", text.c_str());
}

}  // namespace tavrin::updates
