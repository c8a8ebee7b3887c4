/*
 * Decides whether an update may go over the install folder and, if so, hands the archive to
 * install_update_archive. can_install() needs no archive and can be asked before a download.
 * install() and install_failure_lasts() share the version test, and the latter examines the
 * archive itself to tell a lasting refusal from a passing one.
 */
#include "updates/archive_extract.hpp"
#include "updates/install_folder.hpp"
#include "updates/install_transaction.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {

namespace {

// A version that cannot be parsed is refused like an equal or older one: with 1.4.0 running, both
// "1.4.0" and "latest" fail.
support::Status newer_than_running(const UpdateRelease& release, const support::SemVer& running) {
  auto offered = support::SemVer::parse(release.version);
  if (!offered || (*offered <=> running) != std::strong_ordering::greater)
    return support::unexpected("version " + release.version +
                               " is not newer than the running version " + running.to_string() +
                               ", so it is not installed");
  return {};
}

}  // namespace

support::Status Updater::can_install() const {
  if (!settings_.install_executable)
    return support::unexpected(
        std::string("the running program's path is unknown, so updates cannot be installed"));
  auto root = replaceable_install_root(*settings_.install_executable);
  if (!root) return support::unexpected(root.error());
  return {};
}

bool Updater::install_failure_lasts(const UpdateRelease& release,
                                    std::span<const std::uint8_t> verified) const {
  // These tests need no look into the archive, so they come before the one that reads it.
  if (!newer_than_running(release, settings_.current_version) || !can_install()) return true;
  auto holds = check_update_archive(verified);
  // An archive that holds another version than the release names is refused on each try, so it
  // counts as lasting.
  return !holds || *holds != release.version;
}

support::Status Updater::install(const UpdateRelease& release,
                                 std::span<const std::uint8_t> verified) const {
  // Only ever forward: the check offers nothing else, and a release record is no proof of that.
  if (auto newer = newer_than_running(release, settings_.current_version); !newer) return newer;
  if (!settings_.install_executable)
    return support::unexpected("version " + release.version +
                               " cannot be installed: the running program's path is unknown");
  auto root = install_root_of(*settings_.install_executable);
  if (!root) return support::unexpected(root.error());
  return install_update_archive(verified, *root, release.version);
}

}  // namespace tavrin::updates
