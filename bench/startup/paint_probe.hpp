#pragma once
// Shared by both sides of the start-up benchmark: the page script that reports the first paint
// (two animation frames after the page finished loading) and the time stamp both sides print.
#include <cstdio>
#include <string>

#include "bench_run.hpp"

namespace tavrin::bench {

inline void print_painted() {
  std::printf("painted %lld\n", monotonic_ns());
  std::fflush(stdout);
}

// Both sides poll their view with this script every few milliseconds; once the toolbar page has
// loaded it waits two animation frames (the first paint is then on screen) and runs `notify`.
inline std::string paint_probe(const std::string& notify) {
  return "if (location.protocol === 'tavrin:' && document.readyState === 'complete' && "
         "!window.__probe) {"
         " window.__probe = true;"
         " requestAnimationFrame(() => requestAnimationFrame(() => { " +
         notify + "; })); }";
}

}  // namespace tavrin::bench
