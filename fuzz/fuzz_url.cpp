// Parses arbitrary bytes as a URL, alone and against bases, and checks that what comes out
// parses again to itself, also after dropping credentials, query and fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.hpp"

namespace url = tavrin::support::url;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_round_trip(const url::Url& u) {
  auto again = url::parse_url(u.href());
  require(again.has_value() && again->href() == u.href());
  require(again->origin().serialize() == u.origin().serialize());
  if (u.host()) require(again->host_kind() == u.host_kind());
}

void check(std::string_view input, const url::Url* base) {
  auto parsed = url::parse_url(input, base);
  if (!parsed) return;
  check_round_trip(*parsed);
  url::Url stripped = *parsed;
  stripped.set_username("");
  stripped.set_password("");
  stripped.set_query(std::nullopt);
  stripped.set_fragment(std::nullopt);
  check_round_trip(stripped);
  if (const auto path = url::file_url_to_path(*parsed)) require(!path->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const auto web_base = url::parse_url("https://user:pw@example.org:8080/a/b/c?q#f");
  static const auto file_base = url::parse_url("file:///C:/dir/file");
  static const auto opaque_base = url::parse_url("sc:opaque?q#f");
  check(bytes, nullptr);
  check(bytes, &*web_base);
  check(bytes, &*file_base);
  check(bytes, &*opaque_base);
  // A 0xFF byte splits the input into a base and a reference.
  if (const std::size_t split = bytes.find('\xFF'); split != std::string_view::npos) {
    auto base = url::parse_url(bytes.substr(0, split));
    if (base) check(bytes.substr(split + 1), &*base);
  }
  return 0;
}
