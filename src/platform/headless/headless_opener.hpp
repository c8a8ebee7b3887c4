#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace tavrin::platform::headless {

// Records every URL and argument vector instead of opening anything.
class HeadlessOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status launch(const std::vector<std::string>& argv) override;

  std::vector<std::string> opened() const;
  std::vector<std::vector<std::string>> launched() const;
  // The next call fails with `error` (and records nothing).
  void fail_next(std::string error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> launched_;
  std::optional<std::string> failure_;
};

}  // namespace tavrin::platform::headless
