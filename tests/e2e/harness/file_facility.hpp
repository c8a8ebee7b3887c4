/*
 * Feeds a local archive through the updater's interface. check() builds the release from
 * environment variables and puts the archive's path in download.url, download() opens that path
 * and returns its bytes, and install() hands those to the program's own installer.
 * register_file_facility() does nothing unless the archive variable is set, and check() relies on
 * that when it reads the variable without a test.
 */
#pragma once
// A stand-in for the updater's network half, for end-to-end runs of the install: the release is
// the archive file named by TAVRIN_E2E_UPDATE_ARCHIVE (version TAVRIN_E2E_UPDATE_VERSION, policy
// TAVRIN_E2E_UPDATE_POLICY), read in chunks with its size announced; the install is the program's
// own, into the folder it runs from.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "updates/update_facility.hpp"

namespace tavrin::e2e {

class FileFacility final : public updates::UpdateFacility {
 public:
  explicit FileFacility(platform::App& app) : app_(app) {}

  support::Expected<std::optional<updates::UpdateRelease>> check() override {
    const char* version = std::getenv("TAVRIN_E2E_UPDATE_VERSION");
    const char* policy = std::getenv("TAVRIN_E2E_UPDATE_POLICY");
    // The manifest and release.version carry the same string; an unset policy leaves its key out
    // of the manifest.
    nlohmann::json manifest{{"version", version ? version : "0.2.0"}};
    if (policy) manifest["policy"] = policy;
    updates::UpdateRelease release;
    release.version = manifest["version"];
    release.notes = "e2e release";
    release.manifest = manifest;
    release.download.url = std::getenv("TAVRIN_E2E_UPDATE_ARCHIVE");
    return std::optional(std::move(release));
  }
  support::Expected<updates::ArchiveBytes> download(const updates::UpdateRelease& release,
                                                    const updates::FacilityProgress& progress,
                                                    const updates::FacilityFinished& finished,
                                                    std::stop_token stop) override {
    std::ifstream in(release.download.url, std::ios::binary);
    if (!in) return support::unexpected("cannot read " + release.download.url);
    // The whole file is in memory before the loop, which only replays progress: 150000 bytes give
    // steps of 65536, 65536 and 18928. A stop request ends it between steps without finished(); an
    // empty file reports no step but still finishes.
    updates::ArchiveBytes bytes((std::istreambuf_iterator<char>(in)), {});
    const std::uint64_t size = bytes.size();
    for (std::uint64_t at = 0; at < size; at += 65536) {
      if (stop.stop_requested()) return support::unexpected(std::string("download stopped"));
      progress(std::min<std::uint64_t>(65536, size - at), size);
    }
    finished();
    return bytes;
  }
  support::Status install(const updates::UpdateRelease&,
                          const updates::ArchiveBytes& archive) override {
    return updates::install_into_running_install(app_, archive);
  }

 private:
  platform::App& app_;
};

inline void register_file_facility(platform::App& app) {
  if (!std::getenv("TAVRIN_E2E_UPDATE_ARCHIVE")) return;
  // The factory binds a new facility to the App it is passed, which must outlive it.
  app.manage(std::make_shared<updates::UpdateFacilitySource>(updates::UpdateFacilitySource{
      [](platform::App& a) -> support::Expected<std::unique_ptr<updates::UpdateFacility>> {
        return std::unique_ptr<updates::UpdateFacility>(std::make_unique<FileFacility>(a));
      }}));
}

}  // namespace tavrin::e2e
