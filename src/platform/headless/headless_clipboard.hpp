#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace tavrin::platform::headless {

// A clipboard in memory. Built with an opening error, it fails every write, as a system
// clipboard that could not be opened at start-up does.
class HeadlessClipboard final : public Clipboard {
 public:
  HeadlessClipboard() = default;
  explicit HeadlessClipboard(std::string open_error) : open_error_(std::move(open_error)) {}

  Status write_text(const std::string& text) override;

  // What the clipboard holds now, if anything was written.
  const std::optional<std::string>& text() const { return text_; }
  // Every write that was attempted, successful or not.
  std::size_t attempts() const { return attempts_; }
  void fail_next_write(std::string error) { write_failure_ = std::move(error); }

 private:
  std::optional<std::string> open_error_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> text_;
  std::size_t attempts_ = 0;
};

}  // namespace tavrin::platform::headless
