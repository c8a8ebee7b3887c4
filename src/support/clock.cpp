/*
 * Reads wall and monotonic time through the Clock interface and converts wall readings to whole
 * counts since the Unix epoch. The signed functions share since_epoch, and the unsigned ones clamp
 * their results. FakeClock keeps both of its times under one mutex.
 */
#include "support/clock.hpp"

namespace tavrin::support {
namespace {

template <class D>
std::int64_t since_epoch(const Clock& clock) {
  // floor, unlike duration_cast, does not round toward zero: 1.5 ms before the epoch gives -2, not
  // -1.
  return std::chrono::floor<D>(clock.system_now().time_since_epoch()).count();
}

// Without the test, -1 would convert to the largest 64-bit value.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace

std::chrono::system_clock::time_point SystemClock::system_now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::monotonic_now() const {
  return std::chrono::steady_clock::now();
}

const Clock& system_clocks() {
  // Built on the first call, even when threads race for it.
  static const SystemClock clock;
  return clock;
}

std::int64_t unix_millis(const Clock& clock) {
  return since_epoch<std::chrono::milliseconds>(clock);
}
std::int64_t unix_seconds(const Clock& clock) { return since_epoch<std::chrono::seconds>(clock); }
std::int64_t unix_nanos(const Clock& clock) { return since_epoch<std::chrono::nanoseconds>(clock); }
std::uint64_t unix_millis_or_zero(const Clock& clock) { return non_negative(unix_millis(clock)); }
std::uint64_t unix_seconds_or_zero(const Clock& clock) { return non_negative(unix_seconds(clock)); }
std::uint64_t unix_nanos_or_zero(const Clock& clock) { return non_negative(unix_nanos(clock)); }

FakeClock::FakeClock(std::int64_t unix_ms)
    : system_(std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms))) {}

std::chrono::system_clock::time_point FakeClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

// Leaves locking to set_system; the mutex is not recursive, so it must not be held here.
void FakeClock::set_unix_millis(std::int64_t ms) {
  set_system(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

void FakeClock::set_system(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

// One lock covers both moves, so no read falls between them.
void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  monotonic_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace tavrin::support
