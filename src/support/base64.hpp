#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding): encoding and strict decoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::support {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The decoded size of a text of canonical length and padding, or nullopt when the length
// or the padding alone rules the text out. The alphabet is not checked here.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// Strict decoding: length a multiple of 4, required canonical padding, zero unused bits,
// nothing outside the alphabet (no white space). The empty text decodes to no bytes.
// Every failure is the same nullopt / false: callers answer one message for all of them.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Decodes into `out`, which must hold base64_decoded_size(text) bytes. Returns false on
// any fault; `out` is then unspecified.
bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tavrin::support
