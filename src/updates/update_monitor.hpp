#pragma once
// The update monitor: one thread, "tavrin-update-monitor", that runs the background update checks
// 3 s after start, then 300 s after an answered check or 30 s after a failed one, and earlier when
// nudged (never sooner than 30 s after the last check ended).
#include <chrono>
#include <optional>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "support/clock.hpp"

namespace tavrin::updates {

// The sending end of the update monitor's nudge channel (capacity 1).
struct DesktopUpdateMonitor {
  platform::ChannelSender<int> sender;
};

// Sends one nudge without waiting; a full or closed channel, or no monitor yet, drops it.
void nudge_update_monitor(platform::App& app);

// Registers DesktopUpdateMonitor and starts the monitor thread; the error is the system's.
platform::Status start_update_monitor(platform::App& app);

// When the next check is due, as a pure function of times, nudges and check results.
class UpdateMonitorSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kFirstCheck{3};
  static constexpr std::chrono::seconds kAfterAnswer{300};
  static constexpr std::chrono::seconds kAfterFailure{30};
  static constexpr std::chrono::seconds kNudgeFloor{30};

  explicit UpdateMonitorSchedule(TimePoint start) : next_check_(start + kFirstCheck) {}

  // A nudge brings the next check forward to `now`, but never to less than 30 s after the end
  // of the last check, and never moves it later.
  void nudged(TimePoint now);
  void check_ended(TimePoint end, bool answered);

  TimePoint next_check() const { return next_check_; }
  std::optional<TimePoint> last_check_end() const {
    return checked_ ? std::optional<TimePoint>(last_end_) : std::nullopt;
  }

 private:
  TimePoint next_check_;
  // A flag beside a plain time rather than an optional, which GCC 12 misjudges as uninitialised.
  bool checked_ = false;
  TimePoint last_end_{};
};

// What the monitor's loop waits on and what it runs; the thread's driver is the nudge channel,
// the monotonic clock and the background check, a test's is a virtual timeline.
class UpdateMonitorDriver {
 public:
  enum class Wake { Nudge, Timeout, Closed };
  virtual ~UpdateMonitorDriver() = default;
  virtual UpdateMonitorSchedule::TimePoint now() = 0;
  // Waits for a nudge until `deadline`; at once when it has passed.
  virtual Wake wait_until(UpdateMonitorSchedule::TimePoint deadline) = 0;
  // Runs one check to its end: whether it answered, or nothing when the app is going away.
  virtual std::optional<bool> run_check() = 0;
};

// The monitor's algorithm; returns when the channel closes or the app goes away.
void run_update_monitor(UpdateMonitorDriver& driver);

}  // namespace tavrin::updates
