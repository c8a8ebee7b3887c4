/*
 * Chooses the updater that an update flow works with: one made by the registered source, or else
 * the network updater behind the common interface. The network version passes its calls on to the
 * updater it owns, and adds a stop test after a download.
 */
#include "updates/update_facility.hpp"

#include "updates/desktop_updater.hpp"
#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

// The network updater. Its requests end once the program is asked to exit (desktop_updater).
class NetworkFacility final : public UpdateFacility {
 public:
  explicit NetworkFacility(Updater updater) : updater_(std::move(updater)) {}
  support::Expected<std::optional<UpdateRelease>> check() override { return updater_.check(); }
  support::Expected<ArchiveBytes> download(const UpdateRelease& release,
                                           const FacilityProgress& progress,
                                           const FacilityFinished& finished,
                                           std::stop_token stop) override {
    auto bytes = updater_.download(
        release, [&](std::size_t n, std::optional<std::uint64_t> l) { progress(n, l); }, finished);
    // A transfer that completed although a stop was requested is turned into an error, so the
    // caller gets no archive to install while the program quits. A failed download keeps its own
    // error text.
    if (bytes && stop.stop_requested())
      return support::unexpected(std::string("the program is quitting"));
    return bytes;
  }
  support::Status install(const UpdateRelease& release, const ArchiveBytes& archive) override {
    return updater_.install(release, archive);
  }
  support::Status can_install() override { return updater_.can_install(); }
  bool install_failure_lasts(const UpdateRelease& release, const ArchiveBytes& archive) override {
    return updater_.install_failure_lasts(release, archive);
  }

 private:
  Updater updater_;
};

}  // namespace

support::Expected<std::unique_ptr<UpdateFacility>> make_update_facility(platform::App& app) {
  // A source registered with an empty `make` is passed over, since calling an empty std::function
  // would throw.
  if (auto source = app.state<UpdateFacilitySource>(); source && source->make)
    return source->make(app);
  auto updater = desktop_updater(app);
  if (!updater) return support::unexpected(std::move(updater).error());
  return std::unique_ptr<UpdateFacility>(std::make_unique<NetworkFacility>(std::move(*updater)));
}

}  // namespace tavrin::updates
