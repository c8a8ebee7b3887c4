#pragma once
// What every benchmark that drives a real program shares: launching a probe in per-user folders of
// its own, reading the line it reports, the statistics over runs and the printed verdicts.
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::bench {

inline long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

struct Launched {
  long long spawned_ns = 0;  // monotonic_ns() just before the spawn
  long long line_ns = 0;     // monotonic_ns() once the line was read
  std::string line;          // the reported line after its prefix, without the newline
};

// Runs `argv` with HOME and the XDG folders inside `home` (emptied first), reads its standard
// output until a whole line starting with `prefix`, then ends it. Its standard error goes to
// `home`/stderr.log and is printed if no such line comes.
std::optional<Launched> launch(const std::vector<std::string>& argv,
                               const std::filesystem::path& home, std::string_view prefix);

// The JSON object of a "result " line; nullopt, with the reason printed, if it is none or carries
// an "error".
std::optional<nlohmann::json> result_of(const std::string& program,
                                        const std::optional<Launched>& launched);

double median(std::vector<double> values);
double best(const std::vector<double>& values);
// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction);

// One line "what: program <p>, <baseline> <b>, ratio <r>x (target <= <t>x) met|MISSED"; answers
// whether the target is met.
bool print_ratio(std::string_view what, double program, std::string_view baseline_name,
                 double baseline, std::string_view unit, double target);
// The same line for runs made in pairs, one of each side in turn: the medians of each side, and
// the median of the pairs' ratios, which a host that slows down between pairs moves far less.
bool print_paired_ratio(std::string_view what, const std::vector<double>& program,
                        std::string_view baseline_name, const std::vector<double>& baseline,
                        std::string_view unit, double target);
// One line "what: <value> <unit> (target < <bound> <unit>) met|MISSED" for a bound without
// baseline.
bool print_bound(std::string_view what, double value, std::string_view unit, double bound);

}  // namespace tavrin::bench
