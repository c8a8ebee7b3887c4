#include "updates/update_facility.hpp"

#include "updates/install_folder.hpp"
#include "updates/install_transaction.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {

support::Expected<std::unique_ptr<UpdateFacility>> make_update_facility(platform::App& app) {
  if (auto source = app.state<UpdateFacilitySource>(); source && source->make)
    return source->make(app);
  return support::unexpected(std::string("the updater is not available in this build"));
}

support::Status install_into_running_install(platform::App& app, const ArchiveBytes& archive) {
  auto target = app.state<DesktopRestartTarget>();
  if (!target || !target->path)
    return support::unexpected(
        std::string("the running program's path is unknown, so the update cannot be installed"));
  auto root = install_root_of(*target->path);
  if (!root) return support::unexpected(root.error());
  return install_update_archive(archive, *root);
}

}  // namespace tavrin::updates
