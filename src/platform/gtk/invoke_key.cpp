/*
 * Draws the random key that a call's head must carry, and checks a presented one against it;
 * neither function keeps state.
 */
#include "platform/gtk/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tavrin::platform::gtk {

std::string generate_invoke_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal can interrupt the call before it yields a byte, so it is simply made again.
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High nibble first: 0xa7 becomes "a7".
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0x0f]);
  }
  return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  // OR never clears a bit, so one differing byte leaves this nonzero whatever follows.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace tavrin::platform::gtk
