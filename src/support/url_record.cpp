// Reading a parsed URL: components, origin, file paths; and the setters.
#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"
#include "support/url_internal.hpp"

namespace tavrin::support::url {

using detail::EncodeSet;

// The query comes before the fragment in the text, so its start has to be tried first.
std::size_t Url::path_end() const {
  if (query_start_ != std::string::npos) return query_start_;
  if (fragment_start_ != std::string::npos) return fragment_start_;
  return href_.size();
}

std::string_view Url::username() const {
  if (host_kind_ == HostKind::none) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string_view Url::password() const {
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - username_end_ - 1);
}

std::optional<std::string_view> Url::host() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::path() const {
  return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

// An absent query is nullopt, while a bare '?' gives an empty text; the setters keep the two
// apart.
std::optional<std::string_view> Url::query() const {
  if (query_start_ == std::string::npos) return std::nullopt;
  const std::size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == std::string::npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

bool Url::cannot_have_credentials_or_port() const {
  return host_kind_ == HostKind::none || host_kind_ == HostKind::empty || scheme() == "file";
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out;
  // The 9 covers "://", the ':' before the port and up to five port digits.
  out.reserve(scheme.size() + host.size() + 9);
  out.append(scheme).append("://").append(host);
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

// An opaque origin equals nothing, not even itself.
bool operator==(const Origin& a, const Origin& b) {
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL has the origin of the URL it wraps, when that is a web URL.
    auto inner = parse_url(path());
    // Only http and https are followed, so a blob inside a blob is not unwrapped further.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return {};
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    // host() is dereferenced without a test, so a URL with one of these schemes must have a host.
    // Scheme and host are copied, which lets the origin outlive the URL's text.
    return Origin{false, std::string(s), std::string(*host()), port_};
  }
  return {};
}

std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme() != "file") return std::nullopt;
  const auto host = url.host();
  if (host && !host->empty() && *host != "localhost") return std::nullopt;
  // Decoding comes before the NUL search, so that an escaped "%00" is caught too.
  std::string path = detail::percent_decode(url.path());
  // A NUL would silently cut the path short in every system call that takes it.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// The components of a URL as separate texts, for the setters: change one, serialise again.
struct Parts {
  // Takes owned copies of every component, because assemble clears the very text that the URL's
  // accessors return views of.
  explicit Parts(const Url& u)
      : scheme(u.scheme()),
        username(u.username()),
        password(u.password()),
        host(u.host() ? std::optional<std::string>(*u.host()) : std::nullopt),
        kind(u.host_kind_),
        port(u.port_),
        path(u.path()),
        query(u.query() ? std::optional<std::string>(*u.query()) : std::nullopt),
        fragment(u.fragment() ? std::optional<std::string>(*u.fragment()) : std::nullopt),
        special(u.special_),
        opaque(u.opaque_path_) {}

  // Writes the text from left to right and records each offset as its position is reached, so the
  // order of the appends must match what the accessors expect.
  void assemble(Url& u) const {
    std::string& h = u.href_;
    h.clear();
    h.append(scheme);
    u.scheme_end_ = h.size();
    h.push_back(':');
    // Without a host these three offsets stay together just after the ':', which makes password()
    // come out empty.
    u.username_end_ = u.host_start_ = u.host_end_ = h.size();
    if (host) {
      h.append("//");
      h.append(username);
      u.username_end_ = h.size();
      if (!password.empty()) {
        h.push_back(':');
        h.append(password);
      }
      // A password without a username still needs the '@'; when both are empty it is left out and
      // the credentials vanish from the text.
      if (!username.empty() || !password.empty()) h.push_back('@');
      u.host_start_ = h.size();
      h.append(*host);
      u.host_end_ = h.size();
      if (port) {
        h.push_back(':');
        h.append(std::to_string(*port));
      }
    } else if (!opaque && path.starts_with("//")) {
      // A hostless path such as "//x" would read back as a host, so the text becomes "a:/.//x".
      // The "/." goes in before path_start_ is set, and path() still answers "//x".
      h.append("/.");
    }
    u.path_start_ = h.size();
    h.append(path);
    u.query_start_ = u.fragment_start_ = std::string::npos;
    if (query) {
      u.query_start_ = h.size();
      h.push_back('?');
      h.append(*query);
    }
    if (fragment) {
      u.fragment_start_ = h.size();
      h.push_back('#');
      h.append(*fragment);
    }
    u.host_kind_ = kind;
    u.port_ = port;
    u.special_ = special;
    u.opaque_path_ = opaque;
  }

  std::string scheme, username, password;
  std::optional<std::string> host;
  HostKind kind;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query, fragment;
  bool special, opaque;
};

namespace {

std::string without_tabs_or_newlines(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::string encoded(std::string_view value, EncodeSet set) {
  std::string out;
  detail::append_encoded(out, value, set);
  return out;
}

}  // namespace

// An empty value removes the username. The value may be a view of this URL's own text, since it is
// encoded into a new string before assemble clears href_.
void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return;
  Parts parts(*this);
  parts.username = encoded(value, EncodeSet::userinfo);
  parts.assemble(*this);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return;
  Parts parts(*this);
  parts.password = encoded(value, EncodeSet::userinfo);
  parts.assemble(*this);
}

// Passing nullopt removes the query with its '?', while an empty value leaves a bare '?'. Tabs and
// line breaks are dropped rather than escaped, and a '#' is escaped, so the value cannot run on
// into the fragment.
void Url::set_query(std::optional<std::string_view> value) {
  Parts parts(*this);
  parts.query.reset();
  if (value) {
    parts.query = encoded(without_tabs_or_newlines(*value),
                          special_ ? EncodeSet::special_query : EncodeSet::query);
  }
  parts.assemble(*this);
}

void Url::set_fragment(std::optional<std::string_view> value) {
  Parts parts(*this);
  parts.fragment.reset();
  if (value) parts.fragment = encoded(without_tabs_or_newlines(*value), EncodeSet::fragment);
  parts.assemble(*this);
}

// Works out the new host completely before touching the URL, so a refused value leaves it
// unchanged. An empty Status does not prove a change: a value with a port is ignored without an
// error.
Status Url::set_host(std::string_view value) {
  if (opaque_path_) return unexpected(std::string(detail::kHostOnOpaquePath));
  const std::string input = without_tabs_or_newlines(value);
  const bool file = scheme() == "file";
  // The host ends where a path, query or fragment (or, outside brackets, a port) would begin.
  std::size_t end = 0;
  bool inside_brackets = false;
  while (end < input.size()) {
    const char c = input[end];
    if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
    // Colons inside brackets belong to an IPv6 address, so "[::1]" passes while "example.com:80"
    // stops here. For file URLs the colon stays in the buffer and is left to append_host to judge.
    if (c == ':' && !inside_brackets && !file) {
      return {};  // like the hostname setter: a port here leaves the URL as it is
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    ++end;
  }
  const std::string_view buffer = std::string_view(input).substr(0, end);
  if (buffer.empty() && special_ && !file) return unexpected(std::string(detail::kEmptyHost));
  // An empty host cannot carry credentials or a port, so the URL is kept as it is when it has
  // either.
  if (buffer.empty() && (has_credentials() || port_)) return {};
  std::string serialized;
  HostKind kind = HostKind::empty;
  if (!buffer.empty()) {
    auto parsed = detail::append_host(serialized, buffer, !special_);
    if (!parsed) return unexpected(std::move(parsed.error()));
    kind = *parsed;
    // A file URL stores "localhost" as the empty host, so both spellings give the same text.
    if (file && serialized == "localhost") {
      serialized.clear();
      kind = HostKind::empty;
    }
  }
  Parts parts(*this);
  parts.host = std::move(serialized);
  parts.kind = kind;
  parts.assemble(*this);
  return {};
}

}  // namespace tavrin::support::url
