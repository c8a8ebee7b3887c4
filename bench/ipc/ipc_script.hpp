#pragma once
// The page side of the IPC benchmark, the same on both sides: only the three ways to call differ.
#include <cstddef>
#include <string>

namespace tavrin::bench {

inline constexpr std::size_t kReplyBytes = 64u * 1024u * 1024u;
inline constexpr int kRoundTrips = 2000;
inline constexpr int kByteReplies = 5;
// Calls before the measured ones, for at least this long: the page's first frames are drawn in the
// second after it loads, which is start-up's share, measured on its own.
inline constexpr int kWarmUpMs = 1000;

// `call` answers a trivial reply, `bytes` the raw reply of kReplyBytes as an ArrayBuffer, `done`
// hands the results (a JSON text) to native code. Times are medians over the runs.
inline std::string ipc_script(const std::string& call, const std::string& bytes,
                              const std::string& done) {
  return "(async () => {"
         " if (window.__benchStarted) return; window.__benchStarted = true;"
         " const call = " +
         call + "; const bytes = " + bytes + "; const done = " + done +
         ";"
         " const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];"
         " const result = {};"
         " try {"
         "  const warm = performance.now() + " +
         std::to_string(kWarmUpMs) +
         ";"
         "  for (let i = 0; i < 200 || performance.now() < warm; i++) await call();"
         "  const rounds = [];"
         "  for (let r = 0; r < 5; r++) {"
         "   const t = performance.now();"
         "   for (let i = 0; i < " +
         std::to_string(kRoundTrips / 5) +
         "; i++) await call();"
         "   rounds.push((performance.now() - t) * 1000 / " +
         std::to_string(kRoundTrips / 5) +
         ");"
         "  }"
         "  result.roundtrip_us = median(rounds);"
         "  await bytes();"
         "  const reads = [];"
         "  for (let r = 0; r < " +
         std::to_string(kByteReplies) +
         "; r++) {"
         "   const t = performance.now();"
         "   const buffer = await bytes();"
         "   reads.push(performance.now() - t);"
         "   if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== " +
         std::to_string(kReplyBytes) +
         ") throw 'short reply ' + buffer.byteLength;"
         "  }"
         "  result.bytes_ms = median(reads);"
         " } catch (error) { result.error = String(error); }"
         " done(JSON.stringify(result));"
         "})();";
}

}  // namespace tavrin::bench
