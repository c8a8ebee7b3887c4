#pragma once
// Whether an install can work in this run, asked before anything is downloaded: the place must
// take an update, and a release whose install already failed for a lasting reason is not fetched
// again until the next start.
#include <string>

#include "platform/app.hpp"
#include "support/expected.hpp"
#include "updates/update_facility.hpp"

namespace tavrin::updates {

// Why `release` cannot be installed here in this run; success when it may be tried.
support::Status install_possible(platform::App& app, UpdateFacility& facility,
                                 const UpdateRelease& release);

// After a failed install of `archive`: when the cause lasts, remembers it for `release` for the
// rest of the run and answers true.
bool note_install_failure(platform::App& app, UpdateFacility& facility,
                          const UpdateRelease& release, const ArchiveBytes& archive,
                          const std::string& error);

// Writes a failure that nobody answers to standard error.
void log_update_failure(const std::string& text);

}  // namespace tavrin::updates
