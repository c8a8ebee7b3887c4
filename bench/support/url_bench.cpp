// URL parsing of typical inputs. The baseline copies each input into a fresh string, the
// least any parser that returns an owned serialisation must do.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/url.hpp"

namespace url = tavrin::support::url;

namespace {

const std::vector<std::string_view>& absolute_inputs() {
  static const std::vector<std::string_view> inputs = {
      "https://app.example.com/papers/123?tab=notes&sort=desc#section-2",
      "http://localhost:3001/login?returnTo=%2Fpapers",
      "https://www.example.org/docs/guide/getting-started/",
      "file:///home/user/Documents/My%20Paper.pdf",
      "https://user:secret@example.com:8443/a/./b/../c?q=1",
  };
  return inputs;
}

void BM_CopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view in : absolute_inputs()) {
      std::string copy(in);
      benchmark::DoNotOptimize(copy);
    }
  }
}
BENCHMARK(BM_CopyBaseline);

void BM_ParseAbsolute(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view in : absolute_inputs()) benchmark::DoNotOptimize(url::parse_url(in));
  }
}
BENCHMARK(BM_ParseAbsolute);

void BM_ParseIdnaHost(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(url::parse_url("https://bücher.example/straße?q=ü"));
    benchmark::DoNotOptimize(url::parse_url("https://例え.テスト/パス"));
  }
}
BENCHMARK(BM_ParseIdnaHost);

void BM_ParseIpHosts(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(url::parse_url("http://[2001:db8:0:0:1:0:0:1]:8080/x"));
    benchmark::DoNotOptimize(url::parse_url("http://0x7f.1/status"));
  }
}
BENCHMARK(BM_ParseIpHosts);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = url::parse_url("https://app.example.com/papers/123/notes?tab=1#top");
  for (auto _ : state) {
    benchmark::DoNotOptimize(url::parse_url("../456?tab=2", &*base));
    benchmark::DoNotOptimize(url::parse_url("/desktop?action=about", &*base));
    benchmark::DoNotOptimize(url::parse_url("#fragment", &*base));
  }
}
BENCHMARK(BM_ParseRelative);

}  // namespace
