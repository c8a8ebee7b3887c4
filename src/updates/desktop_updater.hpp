#pragma once
// The updater facility built for one check or install, from the application record's updater
// settings.
#include "platform/app.hpp"
#include "support/expected.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {

inline constexpr std::chrono::seconds kManifestTimeout{15};

// A new updater from the record's endpoints and public key and the running version, with the
// manifest request's 15-second time-out. Its requests end when the app goes away. The error is
// the facility's own text.
support::Expected<Updater> desktop_updater(platform::App& app);

}  // namespace tavrin::updates
