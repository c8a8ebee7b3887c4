#pragma once
// The updater facility as the update flows use it: a check, a download with progress and finish
// callbacks that also verifies the archive's signature, and an install of verified bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "support/expected.hpp"

namespace tavrin::updates {

// A release the update manifest offers.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json manifest;  // the whole manifest, for the release facts
  std::string archive_url;
  std::string signature;  // minisign signature text
};

using ArchiveBytes = std::vector<std::uint8_t>;
// Per chunk of the response body: its length and the length the response announced, if any.
using DownloadProgress =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> announced)>;
// Once the body has been read to its end, before anything else is done with it.
using DownloadFinished = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // The offered release, none when there is no newer one, or the error's text.
  virtual support::Expected<std::optional<UpdateRelease>> check() = 0;
  // The archive's bytes once read to the end and verified against the updater's key. A stop
  // request aborts the transfer with an error.
  virtual support::Expected<ArchiveBytes> download(const UpdateRelease& release,
                                                   const DownloadProgress& progress,
                                                   const DownloadFinished& finished,
                                                   std::stop_token stop) = 0;
  // Replaces the install folder with the verified archive's content.
  virtual support::Status install(const UpdateRelease& release, const ArchiveBytes& archive) = 0;
};

// Builds a fresh updater for one check or install. Registered as app state; a test registers a
// scripted one.
struct UpdaterSource {
  std::function<support::Expected<std::unique_ptr<Updater>>(platform::App&)> make;
};

// The updater the flows use: the registered source's.
support::Expected<std::unique_ptr<Updater>> make_desktop_updater(platform::App& app);

// The facility's install: the verified archive replaces the install folder that the restart
// target (read at start-up) lies in.
support::Status install_into_running_install(platform::App& app, const ArchiveBytes& archive);

}  // namespace tavrin::updates
