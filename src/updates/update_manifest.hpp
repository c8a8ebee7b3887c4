#pragma once
// The update manifest the update host serves at the updater's endpoint, read strictly:
//
//   {
//     "version": "0.2.0",                      strict semantic version, required
//     "notes": "...",                          optional text (or null)
//     "pub_date": "2025-06-01T08:00:00Z",      optional text (or null)
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../tavrin-0.2.0-linux-x86_64.tar.gz",
//         "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n"
//       }
//     },
//     "policy": "prompt", "minimumSupportedVersion": "0.1.0", "mandatory": false
//   }
//
// The last three keys belong to the release facts, read leniently elsewhere; other members and
// the entries of other platforms are ignored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/semver.hpp"
#include "updates/minisign.hpp"

namespace tavrin::updates {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::size_t kManifestByteLimit = 1024 * 1024;

struct PlatformDownload {
  std::string url;             // https
  std::string signature_text;  // the minisign signature file's text
  minisign::Signature signature;
};

struct UpdateManifest {
  std::string version;  // as the manifest writes it
  support::SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformDownload> download;  // this platform's entry, when the manifest has one
  nlohmann::json raw;                        // the whole manifest
};

// Reads a manifest's bytes. Every fault is a sentence that says what is wrong with the manifest.
support::Expected<UpdateManifest> read_update_manifest(std::string_view bytes);

}  // namespace tavrin::updates
