/*
 * Keeps the last written text in memory; a scripted failure uses itself up on one write and leaves
 * that text unchanged.
 */
#include "platform/headless/headless_clipboard.hpp"

#include <utility>

namespace tavrin::platform::headless {

Status HeadlessClipboard::write_text(const std::string& text) {
  if (open_error_) return unexpected(*open_error_);
  ++attempts_;
  if (write_failure_) {
    std::string error = std::move(*write_failure_);
    write_failure_.reset();
    return unexpected(std::move(error));
  }
  text_ = text;
  return {};
}

}  // namespace tavrin::platform::headless
