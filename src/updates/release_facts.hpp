#pragma once
#include "support/semver.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

// The release facts of a found release: notes, policy, minimum supported version, mandatory flag,
// read from the manifest's top level and compared with the running version.
DesktopUpdateMetadata release_facts(const OfferedRelease& release, const support::SemVer& running);

}  // namespace tavrin::updates
