/*
 * Checks the clock helpers, mostly on a fake clock whose wall time is set by hand and whose
 * monotonic time moves only with advance in these tests.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

using namespace tavrin::support;
using namespace std::chrono_literals;

namespace {

// Rounding goes down, not toward zero: -1500 ms is -2 s, and -1 ns is -1 ms. The unsigned variants
// clamp times before the epoch to 0.
TEST(Clock, FakeReadsBeforeTheEpochAndRoundsTowardThePast) {
  FakeClock clock(-1500);
  EXPECT_EQ(unix_millis(clock), -1500);
  EXPECT_EQ(unix_seconds(clock), -2);
  EXPECT_EQ(unix_millis_or_zero(clock), 0u);
  EXPECT_EQ(unix_nanos_or_zero(clock), 0u);
  clock.set_system(std::chrono::system_clock::time_point(-1ns));
  EXPECT_EQ(unix_millis(clock), -1);
}

TEST(Clock, FakeAdvancesBothClocksAndJumpsOnlyTheWallClock) {
  FakeClock clock(1'700'000'000'123);
  const auto start = clock.monotonic_now();
  clock.advance(2500ms);
  EXPECT_EQ(unix_millis(clock), 1'700'000'002'623);
  EXPECT_EQ(unix_seconds_or_zero(clock), 1'700'000'002u);
  EXPECT_EQ(clock.monotonic_now() - start, 2500ms);
  clock.set_unix_millis(5);  // the wall clock may go back; the monotonic one never does
  EXPECT_EQ(unix_millis(clock), 5);
  EXPECT_EQ(clock.monotonic_now() - start, 2500ms);
}

TEST(Clock, SystemClockIsAfterTheEpoch) {
  EXPECT_GT(unix_millis(system_clocks()), 1'600'000'000'000);
  const auto a = system_clocks().monotonic_now();
  // Equal readings are allowed, as two calls can fall within one clock tick.
  EXPECT_LE(a, system_clocks().monotonic_now());
}

}  // namespace
