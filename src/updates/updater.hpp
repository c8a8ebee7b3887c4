#pragma once
// The updater facility: the program's own client of the update host. A builder takes the update
// endpoints, the minisign public key and the running version; the updater then checks the
// manifest, downloads a release's archive with progress and verifies its signature, and installs
// verified bytes. Every failure is a text that says what failed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/semver.hpp"
#include "updates/minisign.hpp"
#include "updates/update_manifest.hpp"
#include "updates/updater_http.hpp"

namespace tavrin::updates {

// A release newer than the running version, as the manifest offers it for this platform.
struct UpdateRelease {
  std::string version;  // the manifest's version text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json manifest;  // the whole manifest
  PlatformDownload download;
  std::string current_version;
};

// Called once per chunk of the archive's body: the chunk's length, the announced length.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t>)>;
// Called once, when the body has been read to its end, before the signature is checked.
using DownloadFinished = std::function<void()>;

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30000};
  // Under `stall_bytes_per_second` on average for `stall_time` aborts: a host that trickles would
  // otherwise hold the download, and the update lock, for as long as it likes.
  std::chrono::seconds stall_time{60};
  long stall_bytes_per_second = 1024;
  std::uint64_t max_bytes = 1024ull * 1024 * 1024;
};

// Test seam: registered as app state by tests only. The product never registers it, so what
// ships keeps the system's trust store and the build's public key.
struct UpdaterTestOverrides {
  UpdaterTransport transport;
  std::string public_key;  // base64 of a minisign public key file; empty: the build's key
  std::optional<DownloadLimits> download_limits;
};

// What an updater is built with, beside its key.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  support::SemVer current_version;
  std::chrono::milliseconds timeout{30000};  // the manifest request's
  UpdaterTransport transport;
  DownloadLimits download_limits;
  std::stop_token stop;
  // The running program's path as read at start-up; the install replaces the folder it lies in.
  std::optional<std::string> install_executable;
};

class Updater {
 public:
  // No release (204, or a version not newer than the running one), a newer release, or the
  // failure's text. Tries the endpoints in order and answers the first that answers.
  support::Expected<std::optional<UpdateRelease>> check() const;

  // Fetches the release's archive, calls `progress` for every chunk and `finished` once the body
  // has ended, then verifies the signature. Answers the verified bytes.
  support::Expected<std::vector<std::uint8_t>> download(const UpdateRelease& release,
                                                        const DownloadProgress& progress,
                                                        const DownloadFinished& finished) const;

  // Installs bytes that download() verified, over the install folder the running program was
  // started from (the builder's install_executable).
  support::Status install(const UpdateRelease& release,
                          std::span<const std::uint8_t> verified) const;

  // Whether an update can be installed here at all: the program runs from a marked install
  // folder that this user can replace. Answers why not.
  support::Status can_install() const;

  // Whether a failed install of `verified` would fail the same way every time: the place cannot
  // take an update, or the archive's content or version is refused. A passing cause (a full
  // disk) is not lasting.
  bool install_failure_lasts(const UpdateRelease& release,
                             std::span<const std::uint8_t> verified) const;

  // download(), then install().
  support::Status download_and_install(const UpdateRelease& release,
                                       const DownloadProgress& progress,
                                       const DownloadFinished& finished) const;

 private:
  friend class UpdaterBuilder;
  Updater(UpdaterSettings settings, minisign::PublicKey key)
      : settings_(std::move(settings)), public_key_(key) {}

  UpdaterSettings settings_;
  minisign::PublicKey public_key_;
};

class UpdaterBuilder {
 public:
  // `public_key` is the build setting's form: base64 of a minisign public key file.
  UpdaterBuilder(std::vector<std::string> endpoints, std::string public_key,
                 support::SemVer current_version);

  // The manifest request's time-out; the archive's download has none.
  UpdaterBuilder& timeout(std::chrono::milliseconds timeout);
  UpdaterBuilder& transport(UpdaterTransport transport);
  UpdaterBuilder& download_limits(DownloadLimits limits);
  // A stop request ends every request of the updater at once, as a failure.
  UpdaterBuilder& stop_token(std::stop_token stop);
  // The running program's path as read at start-up; the install replaces the folder it lies in.
  UpdaterBuilder& install_executable(std::optional<std::string> path);

  support::Expected<Updater> build() &&;

 private:
  UpdaterSettings settings_;
  std::string public_key_;
};

}  // namespace tavrin::updates
