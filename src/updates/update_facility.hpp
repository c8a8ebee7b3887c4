#pragma once
// The updater facility as the update flows use it: a check, a download with progress and finish
// callbacks that also verifies the archive's signature, and an install of verified bytes. The
// flows see it through this interface, so their tests can script every answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "support/expected.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {

using ArchiveBytes = std::vector<std::uint8_t>;
// Per chunk of the response body: its length and the length the response announced, if any.
using FacilityProgress =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> announced)>;
// Once the body has been read to its end, before anything else is done with it.
using FacilityFinished = std::function<void()>;

class UpdateFacility {
 public:
  virtual ~UpdateFacility() = default;
  // The offered release, none when there is no newer one, or the error's text.
  virtual support::Expected<std::optional<UpdateRelease>> check() = 0;
  // The archive's bytes once read to the end and verified against the updater's key. A stop
  // request aborts the transfer with an error.
  virtual support::Expected<ArchiveBytes> download(const UpdateRelease& release,
                                                   const FacilityProgress& progress,
                                                   const FacilityFinished& finished,
                                                   std::stop_token stop) = 0;
  // Replaces the install folder with the verified archive's content.
  virtual support::Status install(const UpdateRelease& release, const ArchiveBytes& archive) = 0;
  // Whether an update can be installed where the program runs; why not otherwise. Asked before
  // anything is downloaded.
  virtual support::Status can_install() = 0;
  // After a failed install: whether it would fail the same way every time (the place, or the
  // archive's content or version), rather than for a passing cause such as a full disk.
  virtual bool install_failure_lasts(const UpdateRelease& release, const ArchiveBytes& archive) = 0;
};

// Builds a fresh facility for one check or install. Registered as app state by the program (the
// network updater) or by a test (a scripted one).
struct UpdateFacilitySource {
  std::function<support::Expected<std::unique_ptr<UpdateFacility>>(platform::App&)> make;
};

// The facility the flows use: the registered source's, or the network updater of the build.
support::Expected<std::unique_ptr<UpdateFacility>> make_update_facility(platform::App& app);

}  // namespace tavrin::updates
