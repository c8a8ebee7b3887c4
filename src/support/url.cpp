// The basic URL parser: a state machine that writes the serialisation as it goes.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"
#include "support/url_internal.hpp"

namespace tavrin::support::url {
namespace {

using detail::EncodeSet;

// Takes an int so that the -1 which c() returns at the end of the input can be passed in and gives
// false.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Accepts "|" in place of ":", as in "C|"; the path state later rewrites it to ":".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter must fill a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot_escape(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot(std::string_view s) { return s == "." || is_dot_escape(s); }

// Matches "..", ".%2e", "%2e." and "%2e%2e", with the "e" in either case.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4) {
    return (s[0] == '.' && is_dot_escape(s.substr(1))) ||
           (is_dot_escape(s.substr(0, 3)) && s[3] == '.');
  }
  return s.size() == 6 && is_dot_escape(s.substr(0, 3)) && is_dot_escape(s.substr(3));
}

// The cast keeps bytes from 0x80 up from turning negative, and so passing the test, where char is
// signed.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The comparison is exact, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// An empty result compares unequal to every number, so the port state writes any valid port for a
// scheme without a default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace detail {
// Applied to the input before parsing and to the result afterwards, because percent-encoding can
// make the output longer than the input.
Status check_url_size(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) return unexpected(std::string(kTooLong));
  return {};
}
}  // namespace detail

// Reads in_ from left to right with p_ and appends the result straight to u_.href_, while offsets
// in u_ mark where the parts lie. The parts must therefore be written in order: scheme,
// credentials, host, port, path, query, fragment. A state either consumes input or leaves p_ where
// it is for the next state to read again. The relative states use base_ without a null check,
// because the states that lead to them have already made one. An instance serves for one run(),
// which moves u_ out.
class Parser {
 public:
  // The input and the base are only borrowed and must outlive run().
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {
    u_.href_.reserve(input.size() + 16);
  }

  Expected<Url, std::string> run();

 private:
  enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
    done,
  };
  // How far copy_base goes; each value includes what the earlier ones copy.
  enum class Through : std::uint8_t { authority, path, query };

  // The unsigned cast keeps a byte such as 0xFF distinct from the -1 that marks the end of the
  // input.
  int c() const { return p_ < in_.size() ? static_cast<unsigned char>(in_[p_]) : -1; }
  int next() const { return p_ + 1 < in_.size() ? static_cast<unsigned char>(in_[p_ + 1]) : -1; }
  // A backslash is a separator only for special schemes, so u_.special_ must be set before this is
  // asked.
  bool is_slash(int ch) const { return ch == '/' || (u_.special_ && ch == '\\'); }

  void write_scheme(std::string_view scheme);
  void start_authority();
  void begin_path();
  void start_query();
  void start_fragment();
  void copy_base(Through through);
  void shorten_path();
  Status parse_host_into(std::string_view input);

  std::string_view in_;
  std::size_t p_ = 0;
  const Url* base_;
  Url u_;
  // Lets begin_path() be called repeatedly; copy_base clears it because it rewrites href_.
  bool path_begun_ = false;
};

// Starts href_ afresh with the lowercased scheme. All the authority marks then sit just after the
// ":", which means no credentials and no host.
void Parser::write_scheme(std::string_view scheme) {
  u_.href_.clear();
  for (char ch : scheme) u_.href_.push_back(lower(ch));
  u_.scheme_end_ = u_.href_.size();
  u_.href_.push_back(':');
  // Tested on the lowercased copy, so "HTTP:" is special too.
  u_.special_ = is_special_scheme(u_.scheme());
  u_.username_end_ = u_.host_start_ = u_.host_end_ = u_.href_.size();
  u_.host_kind_ = HostKind::none;
  u_.port_.reset();
}

// From here on the URL has an authority even if no host text follows, hence "empty" and not
// "none". copy_base and the last step of run() depend on that difference.
void Parser::start_authority() {
  u_.href_.append("//");
  u_.username_end_ = u_.host_start_ = u_.host_end_ = u_.href_.size();
  u_.host_kind_ = HostKind::empty;
}

// Only the first call sets the mark. The path state calls this for each segment, and later calls
// must not move the start of the path.
void Parser::begin_path() {
  if (path_begun_) return;
  path_begun_ = true;
  u_.path_start_ = u_.href_.size();
}

// If no path was written, begin_path() pins an empty one here, so that the path mark never lies
// after the "?".
void Parser::start_query() {
  begin_path();
  u_.query_start_ = u_.href_.size();
  u_.href_.push_back('?');
}

void Parser::start_fragment() {
  begin_path();
  u_.fragment_start_ = u_.href_.size();
  u_.href_.push_back('#');
}

// Takes the scheme, credentials, host and port of the base, and its path and query if asked.
void Parser::copy_base(Through through) {
  const Url& b = *base_;
  // Without a host the copy stops after the ":". That leaves out any "/." which run() put before
  // the base's path; run() adds it again if the new path needs it.
  const std::size_t authority_end =
      b.host_kind_ == HostKind::none ? b.scheme_end_ + 1 : b.path_start_;
  u_.href_.assign(b.href_, 0, authority_end);
  u_.scheme_end_ = b.scheme_end_;
  u_.username_end_ = b.username_end_;
  u_.host_start_ = b.host_start_;
  u_.host_end_ = b.host_end_;
  u_.port_ = b.port_;
  u_.host_kind_ = b.host_kind_;
  u_.special_ = b.special_;
  u_.query_start_ = u_.fragment_start_ = std::string::npos;
  // The old mark referred to text that has just been replaced, so the next begin_path() must set a
  // new one.
  path_begun_ = false;
  if (through == Through::authority) return;
  begin_path();
  u_.opaque_path_ = b.opaque_path_;
  u_.href_.append(b.path());
  if (through == Through::query && b.query()) {
    start_query();
    u_.href_.append(*b.query());
  }
}

// Removes the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A
// path without a slash is left alone.
void Parser::shorten_path() {
  const std::string_view path = std::string_view(u_.href_).substr(u_.path_start_);
  // A file path that is only a drive, such as "/C:", is kept, so ".." cannot climb above the
  // drive.
  if (u_.scheme() == "file" && path.size() == 3 &&
      is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  const std::size_t last = path.rfind('/');
  if (last != std::string_view::npos) u_.href_.resize(u_.path_start_ + last);
}

// The host goes at the end of href_, so the credentials and their "@" must already be there.
// host_end_ is taken before a port or path is added.
Status Parser::parse_host_into(std::string_view input) {
  auto kind = detail::append_host(u_.href_, input, !u_.special_);
  if (!kind) return unexpected(std::move(kind.error()));
  u_.host_kind_ = *kind;
  u_.host_end_ = u_.href_.size();
  return {};
}

Expected<Url, std::string> Parser::run() {
  State state = State::scheme_start;
  while (state != State::done) {
    switch (state) {
      case State::scheme_start:
        // p_ stays put, so the scheme state reads this letter again as part of the scheme.
        state = is_alpha(c()) ? State::scheme : State::no_scheme;
        break;

      case State::scheme: {
        std::size_t end = p_;
        while (end < in_.size()) {
          const char ch = in_[end];
          if (!(is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) break;
          ++end;
        }
        // Without a ":" this was no scheme: "abc" and "a/b" are read again from the start as
        // relative references.
        if (end == in_.size() || in_[end] != ':') {
          p_ = 0;
          state = State::no_scheme;
          break;
        }
        write_scheme(in_.substr(0, end));
        p_ = end + 1;
        // Tested before the other special schemes because file has its own rules for slashes,
        // hosts and drive letters.
        if (u_.scheme() == "file") {
          state = State::file;
        } else if (u_.special_ && base_ != nullptr && base_->scheme() == u_.scheme()) {
          state = State::special_relative_or_authority;
        } else if (u_.special_) {
          state = State::special_authority_slashes;
        } else if (c() == '/') {
          // The slash is skipped, not written, because the path state writes one before each
          // segment.
          ++p_;
          state = State::path_or_authority;
        } else {
          // With no slash after the scheme, as in "mailto:a@b", the rest is one opaque string
          // without segments or dot handling.
          u_.opaque_path_ = true;
          begin_path();
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        if (base_ == nullptr) return unexpected(std::string(detail::kRelativeWithoutBase));
        // An opaque path has no segments to resolve against, so only a fragment can be joined to
        // such a base.
        if (base_->opaque_path_ && c() != '#') {
          return unexpected(std::string(detail::kRelativeWithOpaqueBase));
        }
        if (base_->opaque_path_) {
          copy_base(Through::query);
          ++p_;
          start_fragment();
          state = State::fragment;
        } else {
          state = base_->scheme() != "file" ? State::relative : State::file;
        }
        break;

      case State::special_relative_or_authority:
        if (c() == '/' && next() == '/') {
          p_ += 2;
          state = State::special_authority_ignore_slashes;
        } else {
          state = State::relative;
        }
        break;

      case State::path_or_authority:
        if (c() == '/') {
          ++p_;
          state = State::authority;
        } else {
          state = State::path;
        }
        break;

      case State::relative:
        // Sets u_.special_, which is_slash() needs on the next line; copy_base then replaces what
        // is written here.
        write_scheme(base_->scheme());
        if (is_slash(c())) {
          ++p_;
          state = State::relative_slash;
          break;
        }
        // The base's query is held back for now: "?x" replaces it, "#x" and an empty reference
        // keep it, and a new path drops it.
        copy_base(Through::path);
        if (c() == '?') {
          ++p_;
          start_query();
          state = State::query;
        } else if (c() == '#') {
          if (base_->query()) {
            start_query();
            u_.href_.append(*base_->query());
          }
          ++p_;
          start_fragment();
          state = State::fragment;
        } else if (c() == -1) {
          if (base_->query()) {
            start_query();
            u_.href_.append(*base_->query());
          }
          state = State::done;
        } else {
          // The new segment takes the place of the base's last one: "c" against "/a/b" gives
          // "/a/c".
          shorten_path();
          state = State::path;
        }
        break;

      case State::relative_slash:
        if (u_.special_ && (c() == '/' || c() == '\\')) {
          ++p_;
          state = State::special_authority_ignore_slashes;
        } else if (c() == '/') {
          ++p_;
          state = State::authority;
        } else {
          copy_base(Through::authority);
          state = State::path;
        }
        break;

      case State::special_authority_slashes:
        if (c() == '/' && next() == '/') p_ += 2;
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        while (c() == '/' || c() == '\\') ++p_;
        state = State::authority;
        break;

      case State::authority: {
        start_authority();
        std::size_t end = p_;
        while (end < in_.size() && !is_slash(in_[end]) && in_[end] != '?' && in_[end] != '#') ++end;
        const std::string_view authority = in_.substr(p_, end - p_);
        // The last "@" is the divider, so in "a@b@h" the host is h and the earlier "@" belongs to
        // the credentials.
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
          const std::string_view userinfo = authority.substr(0, at);
          const std::size_t colon = userinfo.find(':');
          // Without a colon the count is npos, and the whole userinfo becomes the user name.
          detail::append_encoded(u_.href_, userinfo.substr(0, colon), EncodeSet::userinfo);
          u_.username_end_ = u_.href_.size();
          // An empty password is dropped along with its colon: "u:@h" is written as "u@h".
          if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
            u_.href_.push_back(':');
            detail::append_encoded(u_.href_, userinfo.substr(colon + 1), EncodeSet::userinfo);
          }
          if (u_.href_.size() != u_.host_start_) u_.href_.push_back('@');
          u_.host_start_ = u_.host_end_ = u_.href_.size();
          if (at + 1 == authority.size()) return unexpected(std::string(detail::kEmptyHost));
          p_ += at + 1;
        }
        state = State::host;
        break;
      }

      case State::host: {
        std::size_t end = p_;
        // Colons inside brackets belong to an IPv6 address: in "[::1]:81" only the last one ends
        // the host.
        bool inside_brackets = false;
        while (end < in_.size()) {
          const char ch = in_[end];
          if (ch == ':' && !inside_brackets) break;
          if (is_slash(ch) || ch == '?' || ch == '#') break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          ++end;
        }
        const std::string_view buffer = in_.substr(p_, end - p_);
        const bool port_follows = end < in_.size() && in_[end] == ':';
        if (buffer.empty() && (port_follows || u_.special_)) {
          return unexpected(std::string(detail::kEmptyHost));
        }
        if (auto status = parse_host_into(buffer); !status) return unexpected(status.error());
        p_ = end;
        if (port_follows) {
          ++p_;
          state = State::port;
        } else {
          state = State::path_start;
        }
        break;
      }

      case State::port: {
        std::size_t end = p_;
        std::uint32_t value = 0;
        while (end < in_.size() && is_digit(in_[end])) {
          value = value * 10 + static_cast<std::uint32_t>(in_[end] - '0');
          // The cap keeps a long run of digits from overflowing, as the next step reaches at most
          // 655369. Leading zeros do not count against the limit: "0081" is 81.
          if (value > 65535) value = 65536;
          ++end;
        }
        const int stop = end < in_.size() ? static_cast<unsigned char>(in_[end]) : -1;
        if (!(stop == -1 || is_slash(stop) || stop == '?' || stop == '#')) {
          return unexpected(std::string(detail::kInvalidPort));
        }
        if (end != p_) {
          if (value > 65535) return unexpected(std::string(detail::kInvalidPort));
          if (default_port(u_.scheme()) != value) {
            u_.port_ = static_cast<std::uint16_t>(value);
            u_.href_.push_back(':');
            u_.href_.append(std::to_string(value));
          }
        }
        p_ = end;
        state = State::path_start;
        break;
      }

      case State::file:
        // Gives the URL an empty host in case there is no file base; copy_base overwrites it if
        // there is one.
        write_scheme("file");
        start_authority();
        if (c() == '/' || c() == '\\') {
          ++p_;
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme() == "file") {
          copy_base(Through::path);
          if (c() == '?') {
            ++p_;
            start_query();
            state = State::query;
          } else if (c() == '#') {
            if (base_->query()) {
              start_query();
              u_.href_.append(*base_->query());
            }
            ++p_;
            start_fragment();
            state = State::fragment;
          } else if (c() == -1) {
            if (base_->query()) {
              start_query();
              u_.href_.append(*base_->query());
            }
            state = State::done;
          } else {
            if (!starts_with_windows_drive_letter(in_.substr(p_))) {
              shorten_path();
            } else {
              u_.href_.resize(u_.path_start_);
            }
            state = State::path;
          }
        } else {
          state = State::path;
        }
        break;

      case State::file_slash:
        if (c() == '/' || c() == '\\') {
          ++p_;
          state = State::file_host;
          break;
        }
        if (base_ != nullptr && base_->scheme() == "file") {
          copy_base(Through::authority);
          const std::string_view base_path = base_->path();
          // For "/C:/a" the second slash is at 3, so the first segment is the two characters "C:".
          const std::size_t second = base_path.find('/', 1);
          const std::string_view first_segment =
              base_path.substr(1, second == std::string_view::npos ? base_path.npos : second - 1);
          if (!starts_with_windows_drive_letter(in_.substr(p_)) &&
              is_normalized_windows_drive_letter(first_segment)) {
            begin_path();
            u_.href_.push_back('/');
            u_.href_.append(first_segment);
          }
        }
        state = State::path;
        break;

      case State::file_host: {
        std::size_t end = p_;
        while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' &&
               in_[end] != '#') {
          ++end;
        }
        const std::string_view buffer = in_.substr(p_, end - p_);
        if (is_windows_drive_letter(buffer)) {
          state = State::path;  // the drive letter is read again as the first path segment
          break;
        }
        if (!buffer.empty()) {
          if (auto status = parse_host_into(buffer); !status) return unexpected(status.error());
          if (u_.host() == "localhost") {
            u_.href_.resize(u_.host_start_);
            u_.host_end_ = u_.host_start_;
            u_.host_kind_ = HostKind::empty;
          }
        }
        p_ = end;
        state = State::path_start;
        break;
      }

      case State::path_start:
        begin_path();
        if (u_.special_) {
          if (c() == '/' || c() == '\\') ++p_;
          state = State::path;
        } else if (c() == '?') {
          ++p_;
          start_query();
          state = State::query;
        } else if (c() == '#') {
          ++p_;
          start_fragment();
          state = State::fragment;
        } else if (c() != -1) {
          if (c() == '/') ++p_;
          state = State::path;
        } else {
          state = State::done;
        }
        break;

      case State::path: {
        begin_path();
        std::size_t end = p_;
        while (end < in_.size() && !is_slash(in_[end]) && in_[end] != '?' && in_[end] != '#') ++end;
        // Each pass writes one segment and its slash, and the state repeats while a separator
        // follows. This offset is where a dot segment is rolled back to.
        const std::size_t slash = u_.href_.size();
        u_.href_.push_back('/');
        const std::size_t segment_start = slash + 1;
        detail::append_encoded(u_.href_, in_.substr(p_, end - p_), EncodeSet::path);
        p_ = end;
        // A view into href_, so it must not be read once href_ has grown again.
        const std::string_view segment = std::string_view(u_.href_).substr(segment_start);
        const bool more = is_slash(c());
        // A dot segment at the end leaves a trailing slash: "/a/b/.." gives "/a/" and "/a/." gives
        // "/a/", while "/a/./b" gives "/a/b".
        if (is_double_dot(segment)) {
          u_.href_.resize(slash);
          shorten_path();
          if (!more) u_.href_.push_back('/');
        } else if (is_single_dot(segment)) {
          u_.href_.resize(more ? slash : segment_start);
        } else if (slash == u_.path_start_ && u_.scheme() == "file" &&
                   is_windows_drive_letter(segment)) {
          // Turns "C|" into "C:", the only form that shorten_path recognises as a drive.
          u_.href_[segment_start + 1] = ':';
        }
        if (more) {
          ++p_;
        } else if (c() == '?') {
          ++p_;
          start_query();
          state = State::query;
        } else if (c() == '#') {
          ++p_;
          start_fragment();
          state = State::fragment;
        } else {
          state = State::done;
        }
        break;
      }

      case State::opaque_path: {
        std::size_t end = p_;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
        // A space right before "?" or "#" is escaped, so that dropping the query or fragment
        // can never leave a trailing space that a second parse would lose.
        const bool escape_last_space = end < in_.size() && end > p_ && in_[end - 1] == ' ';
        detail::append_encoded(u_.href_, in_.substr(p_, end - p_ - (escape_last_space ? 1 : 0)),
                               EncodeSet::c0_control);
        if (escape_last_space) u_.href_.append("%20");
        p_ = end;
        if (c() == '?') {
          ++p_;
          start_query();
          state = State::query;
        } else if (c() == '#') {
          ++p_;
          start_fragment();
          state = State::fragment;
        } else {
          state = State::done;
        }
        break;
      }

      case State::query: {
        // Only "#" ends a query; a further "?" is part of it.
        std::size_t end = in_.find('#', p_);
        if (end == std::string_view::npos) end = in_.size();
        detail::append_encoded(u_.href_, in_.substr(p_, end - p_),
                               u_.special_ ? EncodeSet::special_query : EncodeSet::query);
        p_ = end;
        if (c() == '#') {
          ++p_;
          start_fragment();
          state = State::fragment;
        } else {
          state = State::done;
        }
        break;
      }

      case State::fragment:
        detail::append_encoded(u_.href_, in_.substr(p_), EncodeSet::fragment);
        p_ = in_.size();
        state = State::done;
        break;

      case State::done:
        break;
    }
  }
  begin_path();
  // A path that starts with an empty segment and no host would read as an authority.
  if (u_.host_kind_ == HostKind::none && !u_.opaque_path_ &&
      std::string_view(u_.href_).substr(u_.path_start_).starts_with("//")) {
    // For example, "a:/..//b" leaves the path "//b" and is written as "a:/.//b". The marks from
    // the path onwards move by the two inserted characters; the earlier ones stay.
    u_.href_.insert(u_.path_start_, "/.");
    u_.path_start_ += 2;
    if (u_.query_start_ != std::string::npos) u_.query_start_ += 2;
    if (u_.fragment_start_ != std::string::npos) u_.fragment_start_ += 2;
  }
  if (auto status = detail::check_url_size(u_.href_.size()); !status) {
    return unexpected(status.error());
  }
  return std::move(u_);
}

// Input that is empty after trimming is not an error in itself: against a base without an opaque
// path it gives that base minus its fragment.
Expected<Url, std::string> parse_url(std::string_view input, const Url* base) {
  if (auto status = detail::check_url_size(input.size()); !status) {
    return unexpected(status.error());
  }
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  bool has_tab_or_newline = false;
  for (char ch : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(ch);
  // The input is copied only if there is a tab or newline to remove from inside it.
  if (!has_tab_or_newline) return Parser(input, base).run();
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char ch : input) {
    if (!is_tab_or_newline(ch)) cleaned.push_back(ch);
  }
  // The parser only views cleaned, which lives until run() has returned its own Url.
  return Parser(cleaned, base).run();
}

}  // namespace tavrin::support::url
