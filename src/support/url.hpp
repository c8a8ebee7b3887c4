#pragma once
// URL parsing and serialisation after the WHATWG URL Standard.
//
// A parsed URL keeps its serialisation (href) in one buffer and knows where each
// component sits in it, so reading a component never allocates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tavrin::support::url {

enum class HostKind : std::uint8_t {
  none,    // no host at all ("mailto:x", "sc:/p")
  empty,   // the empty host ("file:///p", "sc://")
  domain,  // an ASCII domain, after IDNA processing
  ipv4,
  ipv6,    // serialised with brackets
  opaque,  // the percent-encoded host of a non-special URL
};

// An origin: a (scheme, host, port) tuple, or an opaque origin.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  // Tuple origins compare by scheme, host and port. An opaque origin equals nothing.
  friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
 public:
  std::string_view href() const { return href_; }
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host; absent when the URL has none.
  std::optional<std::string_view> host() const;
  HostKind host_kind() const { return host_kind_; }
  // Absent when not given or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: "/a/b" for hierarchical paths, the text itself for an opaque path.
  std::string_view path() const;
  // Without the leading "?" / "#".
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  bool has_credentials() const { return !username().empty() || !password().empty(); }
  // No host, the empty host, or the file scheme: such a URL can carry neither credentials nor a
  // port.
  bool cannot_have_credentials_or_port() const;

  Origin origin() const;

  // Setters with the semantics of the standard's URL API setters. The credential setters do
  // nothing on a URL that cannot have credentials. A query or fragment of nullopt removes it.
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_query(std::optional<std::string_view> value);
  void set_fragment(std::optional<std::string_view> value);
  // Replaces the host (the port stays). Fails with the parser's text.
  Status set_host(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  friend struct Parts;

  std::size_t path_end() const;

  std::string href_;
  std::size_t scheme_end_ = 0;    // index of ':' after the scheme
  std::size_t username_end_ = 0;  // end of the username (start of ":password" or "@")
  std::size_t host_start_ = 0;    // == host_end_ when there is no host
  std::size_t host_end_ = 0;
  std::size_t path_start_ = 0;                   // after any "/." that keeps "//" paths unambiguous
  std::size_t query_start_ = std::string::npos;  // index of '?'
  std::size_t fragment_start_ = std::string::npos;  // index of '#'
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool special_ = false;
  bool opaque_path_ = false;
};

// Parses `input` (UTF-8), against `base` when given.
Expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// Converts a file URL into a local absolute path, percent-decoded. Absent when the URL is not a
// file URL, names a host other than localhost, or decodes to a NUL byte.
std::optional<std::string> file_url_to_path(const Url& url);

// The default port of a special scheme (scheme in lower case).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

namespace detail {
// The size check every parse makes, exposed so the limit can be tested without 4 GB of input.
Status check_url_size(std::size_t size);
}  // namespace detail

}  // namespace tavrin::support::url
