#pragma once
// Pieces shared by the URL parser's translation units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/url.hpp"

namespace tavrin::support::url::detail {

// Failure texts of the parser.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kIdnaError = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kHostOnOpaquePath =
    "a cannot-be-a-base URL doesn\u2019t have a host to set";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};

bool needs_encoding(unsigned char c, EncodeSet set);
// Appends `input` to `out`, percent-encoding every byte in `set`.
void append_encoded(std::string& out, std::string_view input, EncodeSet set);
void append_encoded_byte(std::string& out, unsigned char c);
std::string percent_decode(std::string_view input);

// Parses a host and appends its serialisation to `out`. On failure `out` is left as it was.
Expected<HostKind, std::string> append_host(std::string& out, std::string_view input,
                                            bool is_opaque);

}  // namespace tavrin::support::url::detail
