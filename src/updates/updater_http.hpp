#pragma once
// The updater's HTTPS GET on libcurl: https only, redirects included; TLS checked against the
// system's trust store; the body handed over chunk by chunk; time-outs, a low-speed abort and a
// size cap; failures sorted into the kinds the updater tells apart in its texts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tavrin::updates {

// Where and how the updater connects. Only tests change it (see UpdaterTestOverrides).
struct UpdaterTransport {
  std::string ca_file;                  // empty: the system's trust store
  std::vector<std::string> connect_to;  // "host:port:connect-host:connect-port" entries
};

struct HttpsLimits {
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::chrono::milliseconds connect_timeout{30000};
  // Abort when fewer than `low_speed_bytes` per second arrive for `low_speed_time`; 0: never.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::uint64_t max_bytes = 0;  // checked against Content-Length up front and counted; 0: none
  long max_redirects = 5;
};

enum class HttpsFailureKind {
  Setup,             // the request could not be prepared
  Connect,           // no connection (name, refusal, connect time-out)
  Tls,               // the TLS handshake or the certificate check failed
  TimedOut,          // the whole request took longer than total_timeout
  Stalled,           // the low-speed abort
  RedirectNotHttps,  // a redirect led away from https
  TooManyRedirects,
  TooLarge,   // announced or counted bytes beyond max_bytes
  Truncated,  // the connection ended before the body did
  Stopped,    // the stop token was triggered, or the body callback refused
  Transfer,   // any other transfer error
};

struct HttpsFailure {
  HttpsFailureKind kind = HttpsFailureKind::Transfer;
  std::string detail;  // libcurl's own words, for the kinds that need them
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
};

struct HttpsAnswer {
  long status = 0;
  std::optional<std::uint64_t> announced;  // Content-Length of the final answer
  std::uint64_t received = 0;
};

// Called for every chunk of the final answer's body with its status and announced length;
// returning false stops the transfer (kind Stopped).
using HttpsBodySink =
    std::function<bool(long status, std::optional<std::uint64_t> announced, std::string_view)>;

struct HttpsRequest {
  std::string url;
  HttpsLimits limits;
  UpdaterTransport transport;
  std::stop_token stop;
};

// Performs the GET. A success means the final answer arrived whole: its body was read to its end.
support::Expected<HttpsAnswer, HttpsFailure> https_get(const HttpsRequest& request,
                                                       const HttpsBodySink& sink);

}  // namespace tavrin::updates
