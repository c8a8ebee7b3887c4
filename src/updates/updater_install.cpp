#include "updates/install_folder.hpp"
#include "updates/install_transaction.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {

support::Status Updater::install(const UpdateRelease& release,
                                 std::span<const std::uint8_t> verified) const {
  if (!settings_.install_executable)
    return support::unexpected("version " + release.version +
                               " cannot be installed: the running program's path is unknown");
  auto root = install_root_of(*settings_.install_executable);
  if (!root) return support::unexpected(root.error());
  return install_update_archive(verified, *root);
}

}  // namespace tavrin::updates
