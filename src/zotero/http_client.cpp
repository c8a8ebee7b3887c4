/*
 * Performs blocking GET requests over one libcurl handle and follows redirects itself. create sets
 * the options that last for the handle's life; get then runs one hop per pass, with perform
 * setting what changes between hops. During a hop libcurl feeds header lines and body blocks to
 * two callbacks, which fill a Transfer. From the curl result and that Transfer, get chooses
 * between another hop, an answer and an error. A failure after the final head still yields an
 * answer, marked with body_error.
 */
#include "zotero/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/text.hpp"

namespace tavrin::zotero {

using support::Expected;
using support::unexpected;

std::string_view http_error_kind_text(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::request:
      return "error sending request";
    case HttpErrorKind::redirect:
      return "error following redirect";
    case HttpErrorKind::builder:
      return "builder error";
    case HttpErrorKind::body:
      return "request or response body error";
    case HttpErrorKind::decode:
      return "error decoding response body";
  }
  // Reached just for a value outside the enumeration, since the cases cover every enumerator.
  return "error sending request";
}

std::string HttpError::describe() const {
  std::string out(http_error_kind_text(kind));
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

namespace {

void global_init_once() {
  static std::once_flag once;
  // Sets up libcurl's TLS layer for the whole process; a second call is never made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only these answers are redirects: 300, 304, 305 and 306 reach the caller with their status.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the two callbacks learn during one request. Each hop starts with a fresh one, so no body or
// flag carries over from a redirect.
struct Transfer {
  const RequestOptions* options = nullptr;
  HttpResponse response;
  bool head_complete = false;
  bool has_location = false;
  bool body_capped = false;
  bool stopped_after_head = false;

  // A complete head of a redirect that is followed: its body is not the answer.
  bool redirecting() const {
    // Without a Location header there is nowhere to go, so a bare 302 counts as the final answer.
    return head_complete && is_followed_redirect(response.status) && has_location;
  }
};

// Line ends are stripped at the back too, because libcurl hands over each header line with its
// CRLF.
std::string_view strip_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Called by libcurl once per header line. The return value must equal the bytes received, or
// libcurl aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer in the chain: only the last one's headers count.
    t.response.headers.clear();
    // An informational 1xx head may precede the real one in the same transfer, so completeness is
    // judged anew from each status line.
    t.head_complete = false;
    t.has_location = false;
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 4, 40, then 404. A
      // line without digits there leaves status 0.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    }
    t.response.status = status;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line closes the head; get relies on this flag to tell a failure before the answer
    // from one during its body.
    t.head_complete = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    const std::string value(strip_ows(line.substr(colon + 1)));
    // Must come before the next line, which moves the name away.
    if (support::equals_ignoring_ascii_case(name, "location")) t.has_location = true;
    t.response.headers.emplace_back(std::move(name), value);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Reports the block as consumed, so that a redirect's body is dropped without ending the
  // transfer in an error.
  if (t.redirecting()) return n;
  if (!t.options->read_body) {
    // Returning 0 for a block makes curl_easy_perform fail with CURLE_WRITE_ERROR; this flag lets
    // get recognise the stop as intended.
    t.stopped_after_head = true;
    return 0;
  }
  const std::size_t cap = t.options->body_cap;
  // A block that would pass the cap is refused whole: with a cap of 1000 and 900 bytes held, a
  // block of 200 leaves the body at 900. The body may equal the cap exactly.
  if (cap != 0 && t.response.body.size() + n > cap) {
    t.body_capped = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

}  // namespace

// Owns the curl handle and frees it on destruction, which also covers the early returns in create.
struct HttpClient::Impl {
  ClientSettings settings;
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it, and the header merely declares it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Expected<HttpClient, std::string> HttpClient::create(const ClientSettings& settings) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->curl = curl_easy_init();
  if (!impl->curl) return unexpected(std::string("the HTTP client could not be created"));
  CURL* c = impl->curl;
  CURLcode rc = CURLE_OK;
  // Remembers the first failure and ignores later results, so one check after all the options is
  // enough.
  auto set = [&](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(settings.connect_timeout.count())));
  // Redirects are followed here, not by libcurl, which would follow any 3xx with a Location.
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  // Loopback only: no proxy may see the library.
  set(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http"));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  // Receive in blocks of 100 KiB, as the curl tool does: with libcurl's default of 16 KiB a listing
  // page takes about a third longer to arrive.
  set(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 100L * 1024));
  if (rc != CURLE_OK) return unexpected(std::string(curl_easy_strerror(rc)));
  return HttpClient(std::move(impl));
}

namespace {

struct Hop {
  CURLcode rc = CURLE_OK;
  Transfer transfer;
  std::string url;  // where this request went
};

// One request, no redirects followed, with what is left of the request's time.
Hop perform(CURL* c, const std::string& url, curl_slist* headers, const RequestOptions& options,
            std::chrono::milliseconds time_left) {
  Hop hop;
  hop.transfer.options = &options;
  hop.url = url;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // At least 1 ms, because libcurl takes 0 to mean no time-out at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(time_left.count())));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Both callbacks get the same Transfer, set again on each call because the previous hop's object
  // no longer applies.
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop.transfer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop.transfer);
  hop.rc = curl_easy_perform(c);
  // The handle outlives the header list, which the caller frees, so the list is detached here.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  hop.transfer.response.url = url;
  return hop;
}

}  // namespace

// Though const, this changes options on the client's single curl handle, so two threads must not
// call it on one client at the same time.
Expected<HttpResponse, HttpError> HttpClient::get(const std::string& url,
                                                  const RequestOptions& options) const {
  CURL* c = impl_->curl;
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) {
    // The result goes to a separate variable because a failed append returns null; the old head is
    // still needed to free the list.
    curl_slist* next = curl_slist_append(headers, h.c_str());
    if (!next) {
      curl_slist_free_all(headers);
      return unexpected(HttpError{HttpErrorKind::builder, url});
    }
    headers = next;
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers,
                                                                          &curl_slist_free_all);
  // The total time-out covers the whole request, its redirects included.
  const auto deadline = std::chrono::steady_clock::now() + impl_->settings.total_timeout;
  std::string current = url;
  for (long redirects = 0;; ++redirects) {
    // Each hop gets what the earlier ones left: with a total of 10,000 ms and a first hop of 4,000
    // ms, the second may take 6,000 ms.
    const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (time_left.count() <= 0) return unexpected(HttpError{HttpErrorKind::request, current});
    Hop hop = perform(c, current, headers, options, time_left);
    Transfer& t = hop.transfer;
    if (hop.rc == CURLE_URL_MALFORMAT) return unexpected(HttpError{HttpErrorKind::builder, url});
    // A stop after the head surfaces as a write error but counts as success. Other write errors,
    // such as a passed cap, do not.
    const bool complete =
        hop.rc == CURLE_OK || (hop.rc == CURLE_WRITE_ERROR && t.stopped_after_head);
    if (t.redirecting() && complete) {
      // Counts redirects already followed: with a limit of 3, up to four requests are made, and a
      // redirect in answer to the fourth is an error.
      if (redirects == impl_->settings.max_redirects)
        return unexpected(HttpError{HttpErrorKind::redirect, current});
      char* next = nullptr;
      // libcurl gives the absolute address it would have gone to, with a relative Location
      // resolved. The text belongs to the handle, so it is copied into current before the next
      // request.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return unexpected(HttpError{HttpErrorKind::redirect, current});
      current = next;
      continue;
    }
    if (complete) {
      if (!t.head_complete) return unexpected(HttpError{HttpErrorKind::request, current});
      return std::move(t.response);
    }
    // The final answer's head is in when it is complete and not informational.
    if (!t.head_complete || t.response.status < 200 || t.redirecting())
      return unexpected(HttpError{HttpErrorKind::request, current});
    // From here on the caller gets a response, not an error: status and headers are whole, the
    // body holds what arrived, and body_error marks the break. A time-out in mid-body and a passed
    // cap both end here.
    t.response.body_error = HttpError{HttpErrorKind::body, current};
    return std::move(t.response);
  }
}

// The returned views point to string literals, so they stay valid for the whole run.
std::string_view status_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Also the answer for gaps inside the known ranges, such as 306, and for the 0 left by an
      // unreadable status line.
      return "<unknown status code>";
  }
}

std::string status_line_text(long status) {
  return std::to_string(status) + " " + std::string(status_reason(status));
}

}  // namespace tavrin::zotero
