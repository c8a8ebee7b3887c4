/*
 * Runs one blocking GET on a fresh libcurl handle and sorts its end into an answer or a failure.
 * https_get keeps a Transfer on its stack and gives its address to the callbacks: on_header notes
 * the length, on_body enforces the size cap and feeds the caller's sink, on_progress watches the
 * stop token. libcurl reports only that a callback broke off, so flags in Transfer keep the reason
 * and classify() reads them beside the result code. The callbacks run inside curl_easy_perform on
 * the calling thread, so Transfer needs no lock.
 */
#include "updates/updater_http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "support/text.hpp"

namespace tavrin::updates {
namespace {

using support::unexpected;

// A second thread waits in call_once until the first has finished, so no handle is made before
// libcurl is set up.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Owns none of what it points to: handle, sink and request must outlive the transfer, which holds
// because it lives within one https_get call.
struct Transfer {
  CURL* curl = nullptr;
  const HttpsBodySink* sink = nullptr;
  const HttpsRequest* request = nullptr;
  // During a transfer only on_body sets this, so on a failure it means that body data had begun to
  // arrive.
  bool head_seen = false;
  long status = 0;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  // Content-Length of the latest answer in the chain, read from its head: libcurl does not tell it
  // once it has refused the answer for its size.
  std::optional<std::uint64_t> head_length;
  // Either case makes on_body return 0, which libcurl reports as the same CURLE_WRITE_ERROR; these
  // two flags tell them apart.
  bool too_large = false;
  bool refused = false;

  // Called at the first body chunk, or after a success without one. By then redirects have been
  // followed, so the values belong to the final answer, and later calls leave them unchanged.
  void read_head() {
    if (head_seen) return;
    head_seen = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl gives -1 for an unknown length, as with a chunked body; `announced` then stays empty
    // instead of becoming a huge unsigned number.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      announced = static_cast<std::uint64_t>(length);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kLength = "content-length:";
  if (line.starts_with("HTTP/")) {
    // A status line opens a new answer, so the length of an earlier redirect must not carry over
    // to it.
    t.head_length.reset();
  } else if (line.size() > kLength.size() &&
             support::equals_ignoring_ascii_case(line.substr(0, kLength.size()), kLength)) {
    std::uint64_t value = 0;
    const auto digits = support::trim_white_space(line.substr(kLength.size()));
    // The whole value must be one number that fits: "1048576" is taken, while "12, 12" stops at
    // the comma and is ignored, as is an overflow.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) t.head_length = value;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.read_head();
  const std::uint64_t cap = t.request->limits.max_bytes;
  // Subtracting instead of adding avoids overflow: with a cap of 100 and 90 received, a chunk of
  // 10 passes and one of 11 is refused. The first test keeps cap - received from wrapping around.
  if (cap != 0 && (t.received > cap || n > cap - t.received)) {
    t.too_large = true;
    return 0;
  }
  // Counted before the sink runs, so `received` includes a chunk that the sink refuses, but not
  // one that broke the cap.
  t.received += n;
  if (!(*t.sink)(t.status, t.announced, std::string_view(data, n))) {
    t.refused = true;
    return 0;
  }
  return n;
}

// libcurl calls this even while no data moves, so a stop request also ends a silent transfer. A
// non-zero return comes back as CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.request->stop.stop_requested() ? 1 : 0;
}

HttpsFailure failure(HttpsFailureKind kind, const Transfer& t, std::string detail = {}) {
  return HttpsFailure{kind, std::move(detail), t.received, t.announced};
}

HttpsFailure classify(CURLcode rc, const Transfer& t, const char* error_buffer) {
  // The buffer stays empty when libcurl has nothing specific to say; the code's general text then
  // stands in.
  std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_WRITE_ERROR:
      if (t.too_large) return failure(HttpsFailureKind::TooLarge, t);
      if (t.refused) return failure(HttpsFailureKind::Stopped, t);
      return failure(HttpsFailureKind::Transfer, t, std::move(detail));
    case CURLE_ABORTED_BY_CALLBACK:
      return failure(HttpsFailureKind::Stopped, t);
    case CURLE_FILESIZE_EXCEEDED:
      return failure(HttpsFailureKind::TooLarge, t);
    // One code covers the total time-out, the connect time-out and the low-speed abort, so the
    // times decide. The total is tested first, with 50 ms of slack: for a limit of 30000 ms, an
    // end at 29960 ms is TimedOut, while one at 29900 ms is judged by the connection.
    case CURLE_OPERATION_TIMEDOUT: {
      const auto& limits = t.request->limits;
      curl_off_t total_us = 0, connected_us = 0;
      curl_easy_getinfo(t.curl, CURLINFO_TOTAL_TIME_T, &total_us);
      curl_easy_getinfo(t.curl, CURLINFO_APPCONNECT_TIME_T, &connected_us);
      const auto total_ms = total_us / 1000;
      if (limits.total_timeout.count() > 0 && total_ms >= limits.total_timeout.count() - 50)
        return failure(HttpsFailureKind::TimedOut, t);
      // This time stays 0 until the TLS handshake is done, so a host that accepts the connection
      // but never finishes the handshake counts as Connect.
      if (connected_us == 0) return failure(HttpsFailureKind::Connect, t, std::move(detail));
      return failure(HttpsFailureKind::Stalled, t);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return failure(HttpsFailureKind::Connect, t, std::move(detail));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return failure(HttpsFailureKind::Tls, t, std::move(detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first address is https (checked before), so only a redirect can lead here.
      return failure(HttpsFailureKind::RedirectNotHttps, t);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure(HttpsFailureKind::TooManyRedirects, t);
    case CURLE_PARTIAL_FILE:
      return failure(HttpsFailureKind::Truncated, t);
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      // Once body data has arrived, these errors mean a body cut short; before that, libcurl's own
      // words tell more.
      if (t.head_seen) return failure(HttpsFailureKind::Truncated, t);
      return failure(HttpsFailureKind::Transfer, t, std::move(detail));
    default:
      return failure(HttpsFailureKind::Transfer, t, std::move(detail));
  }
}

}  // namespace

support::Expected<HttpsAnswer, HttpsFailure> https_get(const HttpsRequest& request,
                                                       const HttpsBodySink& sink) {
  if (!request.url.starts_with("https://"))
    return unexpected(HttpsFailure{HttpsFailureKind::Setup, "the address is not https", 0, {}});
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl)
    return unexpected(HttpsFailure{HttpsFailureKind::Setup, "libcurl could not start", 0, {}});
  CURL* c = curl.get();
  Transfer t{.curl = c, .sink = &sink, .request = &request};
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  for (const auto& entry : request.transport.connect_to) {
    // On failure the list built so far is still owned by connect_to and is freed on return. On
    // success the old pointer is released before the reset, because append returns the same head
    // for a non-empty list and reset would otherwise free it.
    curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
    if (!next) return unexpected(HttpsFailure{HttpsFailureKind::Setup, "out of memory", 0, {}});
    (void)connect_to.release();
    connect_to.reset(next);
  }

  const auto& limits = request.limits;
  CURLcode rc = CURLE_OK;
  // Keeps the first error, so a single test before the transfer covers all the options.
  auto set = [&](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects));
  set(curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(limits.connect_timeout.count())));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count())));
  if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes));
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.low_speed_time.count())));
  }
  // Lets libcurl turn away an answer by its announced size before the body is read; on_body still
  // counts the bytes of one that announces none.
  if (limits.max_bytes != 0)
    set(curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes)));
  if (!request.transport.ca_file.empty())
    set(curl_easy_setopt(c, CURLOPT_CAINFO, request.transport.ca_file.c_str()));
  if (connect_to) {
    set(curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()));
    // A redirected test host must not reach a proxy the environment names.
    set(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  }
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress));
  set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
  set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  if (rc != CURLE_OK)
    return unexpected(HttpsFailure{HttpsFailureKind::Setup, curl_easy_strerror(rc), 0, {}});

  rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // If libcurl refuses the answer before its first chunk, read_head() has not run, and the
    // length seen by on_header gives the error text its size.
    if (!t.announced) t.announced = t.head_length;
    return unexpected(classify(rc, t, error_buffer));
  }
  // Needed for an answer without a body, whose status no callback has read.
  t.read_head();
  return HttpsAnswer{t.status, t.announced, t.received};
}

}  // namespace tavrin::updates
