// Strict base64 on arbitrary bytes: whatever decodes must encode back to the very same
// text (only canonical text is accepted), and every byte string must survive a round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "support/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::support;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = base64_decode(text)) {
    if (base64_encode(*decoded) != text) std::abort();
  }
  const auto encoded = base64_encode(std::span<const std::uint8_t>(data, size));
  const auto back = base64_decode(encoded);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
