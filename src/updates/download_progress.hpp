#pragma once
// The one progress rule of both downloads: every chunk's state is stored, and pushed into the
// pages on the first chunk, on each change of the whole percentage when a size is announced, or
// after each further 524,288 bytes when none is.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

inline constexpr std::uint64_t kUnsizedPushBytes = 524'288;

// The push decision over the byte counts alone.
class ProgressThrottle {
 public:
  // Answers whether the state with `downloaded` of `total` (none: no size announced) is pushed,
  // and remembers it when so.
  bool decide(std::uint64_t downloaded, std::optional<std::uint64_t> total);

 private:
  std::uint64_t last_bytes_ = 0;
  std::optional<std::uint64_t> last_percent_;
};

// The counts a download shares with its callbacks.
struct DownloadCells {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> announced{0};  // 0: no size announced
  std::atomic<bool> finished{false};

  std::optional<std::uint64_t> total() const {
    auto t = announced.load();
    return t > 0 ? std::optional<std::uint64_t>(t) : std::nullopt;
  }
};

// The progress callback of one download: counts, stores the "downloading" state, pushes when the
// throttle decides.
class DownloadProgressReporter {
 public:
  DownloadProgressReporter(platform::App& app, std::string version, DesktopUpdateMetadata metadata,
                           std::shared_ptr<DownloadCells> cells);
  void on_chunk(std::uint64_t length, std::optional<std::uint64_t> announced);

 private:
  platform::App& app_;
  std::string version_;
  DesktopUpdateMetadata metadata_;
  std::shared_ptr<DownloadCells> cells_;
  ProgressThrottle throttle_;
};

}  // namespace tavrin::updates
