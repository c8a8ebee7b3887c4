#pragma once
// A small blocking HTTP client on libcurl for Zotero's local interface: plain GET, the
// caller's headers only, and a clear line between a failure before the answer's head and a
// failure while its body arrives.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.hpp"

namespace tavrin::zotero {

// The kinds of failure the bridge tells apart, each with its fixed English text.
enum class HttpErrorKind { request, redirect, builder, body, decode };

std::string_view http_error_kind_text(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::request;
  std::string url;  // the failing request's address, empty when not known

  // "error sending request for url (http://...)".
  std::string describe() const;
};

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{10000};
  long max_redirects = 3;
};

struct HttpResponse {
  long status = 0;
  // The final answer's headers after redirects, in order, raw bytes.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the head arrived but the body did not arrive in full (or passed the cap).
  std::optional<HttpError> body_error;
  std::string url;  // the final address
};

struct RequestOptions {
  std::vector<std::string> headers;  // "Name: value"
  bool read_body = true;             // false: stop once the head is in
  std::size_t body_cap = 0;          // 0: no cap
};

class HttpClient {
 public:
  static support::Expected<HttpClient, std::string> create(const ClientSettings& settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The answer (head and, as far as it came, body), or the failure before the head.
  support::Expected<HttpResponse, HttpError> get(const std::string& url,
                                                 const RequestOptions& options) const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The reason phrase registered for an HTTP status, or "<unknown status code>".
std::string_view status_reason(long status);

// "404 Not Found", "599 <unknown status code>".
std::string status_line_text(long status);

}  // namespace tavrin::zotero
