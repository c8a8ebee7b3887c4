#pragma once
// Injectable clocks: the system (wall) clock, which may read before the Unix epoch, and a
// monotonic clock for durations. Production uses system_clocks(); tests use FakeClock.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tavrin::support {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
};

// The real clocks.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override;
  std::chrono::steady_clock::time_point monotonic_now() const override;
};

const Clock& system_clocks();

// Since the Unix epoch, rounded toward the past; negative before 1970.
std::int64_t unix_millis(const Clock& clock);
std::int64_t unix_seconds(const Clock& clock);
std::int64_t unix_nanos(const Clock& clock);

// For unsigned records: 0 when the clock reads before 1970.
std::uint64_t unix_millis_or_zero(const Clock& clock);
std::uint64_t unix_seconds_or_zero(const Clock& clock);
std::uint64_t unix_nanos_or_zero(const Clock& clock);

// A clock that moves only when told. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 0);

  std::chrono::system_clock::time_point system_now() const override;
  std::chrono::steady_clock::time_point monotonic_now() const override;

  void set_unix_millis(std::int64_t ms);  // the wall clock only; may jump backwards
  void set_system(std::chrono::system_clock::time_point t);
  void advance(std::chrono::nanoseconds d);  // both clocks move forward together

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point monotonic_;
};

}  // namespace tavrin::support
