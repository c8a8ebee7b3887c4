#include "updates/updater.hpp"

namespace tavrin::updates {

// Replacing the install folder with the verified archive is not part of this build yet.
support::Status Updater::install(const UpdateRelease& release,
                                 std::span<const std::uint8_t> verified) const {
  (void)verified;
  return support::unexpected("version " + release.version +
                             " cannot be installed: this build does not install updates yet");
}

}  // namespace tavrin::updates
