/*
 * Measures main-loop stalls as the widest gap between beats. The timer, arming and the query share
 * two plain variables without a lock, so all of them must run on the main loop's thread.
 */
#include "heartbeat.hpp"

#include <glib.h>

#include <algorithm>

#include "bench_run.hpp"

namespace tavrin::bench {
namespace {

long long last_beat_ns = 0;
long long longest_ns = 0;

void beat() {
  const long long now = monotonic_ns();
  longest_ns = std::max(longest_ns, now - last_beat_ns);
  last_beat_ns = now;
}

}  // namespace

void start_heartbeat() {
  last_beat_ns = monotonic_ns();
  g_timeout_add_full(
      G_PRIORITY_HIGH, 1,
      [](gpointer) -> gboolean {
        beat();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

void arm_heartbeat() {
  last_beat_ns = monotonic_ns();
  longest_ns = 0;
}

double longest_block_ms() {
  // Closes the gap still open, which a held-up timer has not yet recorded.
  beat();
  return static_cast<double>(longest_ns) / 1e6;
}

}  // namespace tavrin::bench
