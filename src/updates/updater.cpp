/*
 * Turns a list of https endpoints and a minisign key into an updater, asks those endpoints for a
 * manifest, and fetches and verifies the archive it names. build() checks the settings once and
 * moves them into the Updater, whose const methods then only read them. Both requests go through
 * https_get with a callback that accepts status 200 alone and notes any other status for the error
 * text. check() comes first, since download() works from the UpdateRelease it fills, and install()
 * takes the bytes that download() has verified.
 */
#include "updates/updater.hpp"

#include "support/url.hpp"

namespace tavrin::updates {
namespace {

using support::Expected;
using support::unexpected;

constexpr const char* kManifestSubject = "could not fetch the update manifest";
constexpr const char* kDownloadSubject = "could not download the update";

// Rounds up, so a positive limit below one second does not read as 0 seconds: 1500 ms gives (1500
// + 999) / 1000 = 2 seconds.
std::string seconds_text(std::chrono::milliseconds ms) {
  const auto s = (ms.count() + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// A larger unit is used only when it divides the value exactly, so the text never rounds a limit:
// 1048576 gives 1 MiB, while 1572864 stays in bytes. Zero is divisible by both units and is kept
// out, to read as 0 bytes.
std::string bytes_text(std::uint64_t n) {
  if (n != 0 && n % (1024ull * 1024 * 1024) == 0) return std::to_string(n >> 30) + " GiB";
  if (n != 0 && n % (1024ull * 1024) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

std::string rate_text(long bytes) {
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// `limits` must be the ones the request ran with: the texts quote its figures, as the failure
// itself carries only counts and detail.
std::string describe(const char* subject, const HttpsFailure& f, const HttpsLimits& limits) {
  std::string out = std::string(subject) + ": ";
  switch (f.kind) {
    case HttpsFailureKind::Setup:
    case HttpsFailureKind::Transfer:
      return out + f.detail;
    case HttpsFailureKind::Connect:
      return out + "could not connect to the update host (" + f.detail + ")";
    case HttpsFailureKind::Tls:
      return out + "the secure connection to the update host failed (" + f.detail + ")";
    case HttpsFailureKind::TimedOut:
      return out + "no complete answer within " + seconds_text(limits.total_timeout);
    case HttpsFailureKind::Stalled:
      return out + "the transfer stalled (under " + rate_text(limits.low_speed_bytes) +
             " per second for " + seconds_text(limits.low_speed_time) + ") after " +
             std::to_string(f.received) + " bytes";
    case HttpsFailureKind::RedirectNotHttps:
      return out + "it was redirected to an address that is not https";
    case HttpsFailureKind::TooManyRedirects:
      return out + "more than " + std::to_string(limits.max_redirects) + " redirects";
    case HttpsFailureKind::TooLarge:
      out += "it is larger than the limit of " + bytes_text(limits.max_bytes);
      // The announced size may be absent, or lie within the limit while the counted bytes ran over
      // it, so it is quoted only when it explains the refusal.
      if (f.announced && *f.announced > limits.max_bytes)
        out += " (announced " + std::to_string(*f.announced) + " bytes)";
      return out;
    case HttpsFailureKind::Truncated:
      out += "the connection ended after " + std::to_string(f.received);
      if (f.announced) out += " of " + std::to_string(*f.announced);
      return out + " bytes";
    // A refusal by the body callback has this kind too. check() and download() look at their
    // refused_status first, so a refused status does not end up with this text.
    case HttpsFailureKind::Stopped:
      return out + "the program is closing";
  }
  return out + f.detail;
}

std::string status_text(const char* subject, long status) {
  return std::string(subject) + ": the update host answered HTTP " + std::to_string(status);
}

bool is_https_url(const std::string& text) {
  auto url = support::url::parse_url(text);
  return url && url->scheme() == "https" && url->host() && !url->host()->empty();
}

}  // namespace

// The key stays text until build() reads it, where a bad key can be returned as an error.
UpdaterBuilder::UpdaterBuilder(std::vector<std::string> endpoints, std::string public_key,
                               support::SemVer current_version)
    : public_key_(std::move(public_key)) {
  settings_.endpoints = std::move(endpoints);
  settings_.current_version = std::move(current_version);
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
  settings_.timeout = timeout;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::transport(UpdaterTransport transport) {
  settings_.transport = std::move(transport);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::download_limits(DownloadLimits limits) {
  settings_.download_limits = limits;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::stop_token(std::stop_token stop) {
  settings_.stop = std::move(stop);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::install_executable(std::optional<std::string> path) {
  settings_.install_executable = std::move(path);
  return *this;
}

// Callable on an rvalue only, because the settings are moved out: a named builder needs
// std::move(builder).build(). The move comes last, after the endpoints and the key have passed.
Expected<Updater> UpdaterBuilder::build() && {
  if (settings_.endpoints.empty())
    return unexpected(std::string("no update endpoint is configured"));
  for (const auto& endpoint : settings_.endpoints) {
    if (!is_https_url(endpoint))
      return unexpected("the update endpoint \"" + endpoint + "\" is not an https URL");
  }
  auto key = minisign::read_public_key_setting(public_key_);
  if (!key) return unexpected("the updater's public key cannot be used: " + key.error());
  return Updater(std::move(settings_), *key);
}

// A failed request or a status other than 200 and 204 passes the turn to the next endpoint. A 204
// or a received manifest ends the loop: if the first endpoint answers 500 and the second sends a
// manifest, a third is not asked, even when that manifest cannot be read.
Expected<std::optional<UpdateRelease>> Updater::check() const {
  // The time-out holds for each endpoint on its own, so two silent ones at 30 seconds can take 60.
  // The connection may use all of it, since the total covers both.
  const HttpsLimits limits{.total_timeout = settings_.timeout,
                           .connect_timeout = settings_.timeout,
                           .max_bytes = kManifestByteLimit};
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    std::string body;
    long refused_status = 0;
    auto answer = https_get(HttpsRequest{endpoint, limits, settings_.transport, settings_.stop},
                            [&](long status, std::optional<std::uint64_t>, std::string_view chunk) {
                              // Refusing the first chunk keeps an error page out of `body`. The
                              // status is saved outside the callback because https_get reports
                              // such a refusal only as Stopped.
                              if (status != 200) {
                                refused_status = status;
                                return false;
                              }
                              body.append(chunk);
                              return true;
                            });
    if (!answer) {
      last_error = refused_status ? status_text(kManifestSubject, refused_status)
                                  : describe(kManifestSubject, answer.error(), limits);
      continue;
    }
    if (answer->status == 204) return std::optional<UpdateRelease>();
    // An answer with an empty body may reach this point without the callback having seen its
    // status, so the status is tested again.
    if (answer->status != 200) {
      last_error = status_text(kManifestSubject, answer->status);
      continue;
    }
    auto manifest = read_update_manifest(body);
    if (!manifest) return unexpected(std::move(manifest).error());
    // Compares parsed versions, not text, so 1.10.0 counts as newer than 1.9.0. An equal or older
    // version is a normal "no release" and not an error.
    if ((manifest->semver <=> settings_.current_version) != std::strong_ordering::greater)
      return std::optional<UpdateRelease>();
    // Tested after the version, so a missing download for this platform is an error only when the
    // manifest offers something newer.
    if (!manifest->download)
      return unexpected("the update manifest offers version " + manifest->version +
                        " but no download for " + std::string(kUpdatePlatform));
    return std::optional<UpdateRelease>(UpdateRelease{
        .version = std::move(manifest->version),
        .notes = std::move(manifest->notes),
        .pub_date = std::move(manifest->pub_date),
        .manifest = std::move(manifest->raw),
        .download = std::move(*manifest->download),
        .current_version = settings_.current_version.to_string(),
    });
  }
  // build() refuses an empty endpoint list, so at least one endpoint has failed here and set
  // last_error.
  return unexpected(std::move(last_error));
}

// The whole archive is gathered in memory and returned only after its signature has been checked;
// on any failure the caller gets a text and no bytes.
Expected<std::vector<std::uint8_t>> Updater::download(const UpdateRelease& release,
                                                      const DownloadProgress& progress,
                                                      const DownloadFinished& finished) const {
  const DownloadLimits& download = settings_.download_limits;
  // total_timeout keeps its default of 0, so a slow but steady download may run for as long as it
  // needs; only the stall limit ends one that trickles.
  const HttpsLimits limits{.connect_timeout = download.connect_timeout,
                           .low_speed_bytes = download.stall_bytes_per_second,
                           .low_speed_time = download.stall_time,
                           .max_bytes = download.max_bytes};
  std::vector<std::uint8_t> bytes;
  long refused_status = 0;
  bool reserved = false;
  auto answer =
      https_get(HttpsRequest{release.download.url, limits, settings_.transport, settings_.stop},
                [&](long status, std::optional<std::uint64_t> announced, std::string_view chunk) {
                  if (status != 200) {
                    refused_status = status;
                    return false;
                  }
                  // One reservation at the first chunk spares repeated copying as the archive
                  // grows. The length is only the host's claim, so one above the limit reserves
                  // nothing.
                  if (!reserved && announced && *announced <= limits.max_bytes)
                    bytes.reserve(*announced);
                  reserved = true;
                  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                  if (progress) progress(chunk.size(), announced);
                  return true;
                });
  if (!answer) {
    return unexpected(refused_status ? status_text(kDownloadSubject, refused_status)
                                     : describe(kDownloadSubject, answer.error(), limits));
  }
  // Unlike in check(), a 204 is a failure here. An empty 200 goes on to the signature check with
  // no bytes.
  if (answer->status != 200) return unexpected(status_text(kDownloadSubject, answer->status));
  // Tells of the end of the transfer only; the signature check below can still fail after it.
  if (finished) finished();
  if (auto verified = minisign::verify(public_key_, release.download.signature, bytes); !verified)
    return unexpected("could not verify the update: " + verified.error());
  return bytes;
}

// install() gets a view of the bytes owned here, which stay alive until it returns.
support::Status Updater::download_and_install(const UpdateRelease& release,
                                              const DownloadProgress& progress,
                                              const DownloadFinished& finished) const {
  auto bytes = download(release, progress, finished);
  if (!bytes) return unexpected(std::move(bytes).error());
  return install(release, *bytes);
}

}  // namespace tavrin::updates
