// Strict base64 decoding of 512 KiB chunks (the largest save chunk), against libsodium's
// decoder of the same variant in the same run. Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/base64.hpp"

namespace {

// 524288 bytes leave a remainder of 2 when divided by 3, so the padded text has 174763 groups of
// 4, or 699052 characters.
constexpr std::size_t kChunk = 512 * 1024;

const std::string& chunk_text() {
  static const std::string text = [] {
    std::vector<std::uint8_t> bytes(kChunk);
    std::uint32_t x = 12345;
    // A fixed seed gives each run the same text. The top byte is taken because the low bits of
    // such a generator repeat after short periods.
    for (auto& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return tavrin::support::base64_encode(bytes);
  }();
  return text;
}

// The output buffer is allocated once, outside the loop, so only decoding is timed.
void BM_Tavrin_DecodeInto(benchmark::State& state) {
  const auto& text = chunk_text();
  std::vector<std::uint8_t> out(kChunk);
  for (auto _ : state) {
    const bool ok = tavrin::support::base64_decode_into(text, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts encoded characters, not decoded bytes, as the other two benchmarks do, which keeps the
  // columns comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Creates a new result each round, so its distance from the variant above shows what that costs.
void BM_Tavrin_DecodeAllocating(benchmark::State& state) {
  const auto& text = chunk_text();
  for (auto _ : state) {
    auto out = tavrin::support::base64_decode(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Sodium_Base642Bin(benchmark::State& state) {
  // A repeated call returns 1, so only a negative value means failure.
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  const auto& text = chunk_text();
  std::vector<unsigned char> out(kChunk);
  for (auto _ : state) {
    std::size_t len = 0;
    // With no ignore set and no end pointer, a stray character or trailing text makes the call
    // fail, which matches strict decoding.
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                     &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Sodium_Base642Bin);
BENCHMARK(BM_Tavrin_DecodeInto);
BENCHMARK(BM_Tavrin_DecodeAllocating);
