#pragma once
// The page side of the main-loop benchmark, the same on both sides: only the ways to call differ.
#include <cstddef>
#include <string>

namespace tavrin::bench {

inline constexpr std::size_t kLargeBytes = 100u * 1024u * 1024u;
inline constexpr int kLargeRounds = 3;

// A byte of the raw reply, the same on both sides.
inline char large_byte(std::size_t i) { return static_cast<char>(i * 131 % 251); }

// `mark(phase)` arms the heartbeat ('start') or answers its longest block in ms ('stop');
// `bytes(view)` sends a bytes payload, `raw()` answers a raw reply as an ArrayBuffer, `json(text)`
// sends an object with one large unused member; `done` hands the results (a JSON text) over.
// Per case: the longest block of each round and each round's time, in ms.
inline std::string main_loop_script(const std::string& mark, const std::string& bytes,
                                    const std::string& raw, const std::string& json,
                                    const std::string& done) {
  const std::string size = std::to_string(kLargeBytes);
  return "(async () => {"
         " if (window.__benchStarted) return; window.__benchStarted = true;"
         " const mark = " +
         mark + "; const bytes = " + bytes + "; const raw = " + raw + "; const json = " + json +
         "; const done = " + done +
         ";"
         " const result = {};"
         " try {"
         "  const payload = new Uint8Array(" +
         size +
         "); payload.fill(7);"
         "  const pad = 'x'.repeat(" +
         size +
         ");"
         "  const cases = ["
         "   ['bytes', () => bytes(payload)],"
         "   ['raw', async () => { const b = await raw();"
         "     if (!(b instanceof ArrayBuffer) || b.byteLength !== " +
         size +
         ") throw 'short reply ' + (b && b.byteLength); }],"
         "   ['json', () => json(pad)]];"
         "  for (const [name, run] of cases) {"
         "   const blocks = [], times = [];"
         "   for (let r = 0; r < " +
         std::to_string(kLargeRounds) +
         "; r++) {"
         "    await mark('start');"
         "    const t = performance.now();"
         "    await run();"
         "    times.push(performance.now() - t);"
         "    blocks.push(await mark('stop'));"
         "   }"
         "   result[name] = {blocks, times};"
         "  }"
         " } catch (error) { result.error = String(error); }"
         " done(JSON.stringify(result));"
         "})();";
}

}  // namespace tavrin::bench
