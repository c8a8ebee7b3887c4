/*
 * Makes a signing key pair and starts a local server, so that a test can publish a signed release
 * and run the real updater code against it. offer() signs the archive, puts that signature in a
 * manifest and serves both. The updater then reaches the host in one of two ways: overrides()
 * gives an app the server's transport and public key, and updater() builds an updater from the
 * same two values.
 */
#pragma once
// A fake update host with a minisign key pair made for the test, and the updater pointed at it.
#include <string>

#include <nlohmann/json.hpp>

#include "app_manifest/app_context.hpp"
#include "config/build_settings.hpp"
#include "fixtures/update_server/fake_update_server.hpp"
#include "fixtures/update_server/minisign_tool.hpp"
#include "support_headless/headless_fixture.hpp"
#include "updates/updater.hpp"

namespace tavrin::testing {

inline constexpr const char* kManifestPath = "/download/desktop/tavrin/latest.json";
// The path is fixed, so offer("0.3.0", ...) still serves its archive under the 0.2.0 name.
inline constexpr const char* kArchivePath = "/download/desktop/tavrin/tavrin-0.2.0.tar.gz";

// An archive of `size` bytes that a lost, repeated or shifted chunk would change.
inline std::string archive_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Bytes start 0, 187, 119, so a chunk put in the wrong place shows up.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 2654435761u >> 13) & 0xff);
  return bytes;
}

class UpdateHost {
 public:
  UpdateHost()
      : keys(minisign_generate(temp.path() / "keys", "update")),
        server(temp.path() / "tls", config::kUpdateHost) {
    if (!server.start()) throw std::runtime_error("the fake update host cannot listen");
  }

  // The minisign signature text of `bytes`.
  std::string sign(const std::string& bytes, const std::string& comment = "timestamp:1700000000",
                   bool legacy = false) const {
    // Both file names are reused, so calls on one host must not overlap.
    const auto file = temp.path() / "to-sign";
    const auto sig = temp.path() / "to-sign.minisig";
    write_file(file, bytes);
    if (!minisign_sign(keys, file, sig, comment, legacy))
      throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }

  nlohmann::json manifest(const std::string& version, const std::string& signature,
                          nlohmann::json extra = nlohmann::json::object()) const {
    nlohmann::json m = {
        {"version", version},
        {"notes", "Faster imports."},
        {"pub_date", "2025-06-01T08:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url(kArchivePath)}, {"signature", signature}}}}}};
    // Merged last and one level deep: an extra "version" wins, and an extra "platforms" replaces
    // the whole download entry.
    if (extra.is_object()) m.update(extra);
    return m;
  }

  // Serves a release of `archive` at `version`, signed with the test key.
  void offer(const std::string& version, const std::string& archive,
             nlohmann::json extra = nlohmann::json::object()) {
    server.serve(kManifestPath,
                 {.body = manifest(version, sign(archive), std::move(extra)).dump()});
    server.serve(kArchivePath, {.body = archive});
  }

  updates::UpdaterTestOverrides overrides() const {
    return {.transport = {server.ca_file(), {server.connect_to()}},
            .public_key = keys.public_key_setting()};
  }

  updates::Updater updater(const std::string& current = "0.1.12",
                           std::chrono::milliseconds timeout = std::chrono::seconds(15),
                           updates::DownloadLimits limits = {}) const {
    // `current` must be a valid semantic version, as the parse result is used unchecked.
    updates::UpdaterBuilder builder({app_manifest::updater_endpoint_url()},
                                    keys.public_key_setting(), *support::SemVer::parse(current));
    builder.timeout(timeout).transport(overrides().transport).download_limits(limits);
    auto built = std::move(builder).build();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }

  // Declared first because the keys and the server are built from its path; it is also destroyed
  // last.
  TempFolder temp;
  MinisignKeys keys;
  FakeUpdateServer server;
};

}  // namespace tavrin::testing
