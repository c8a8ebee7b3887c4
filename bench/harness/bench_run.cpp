/*
 * Spawns a probe in an emptied home, watches its standard output for one prefixed line, stops it
 * and turns that line into numbers and verdicts. A launch yields either a line with its two
 * timestamps or nullopt, and the JSON step passes nullopt on, so a caller can chain the two and
 * test once. The statistics take plain vectors and answer 0 for an empty one; the print functions
 * use them, flush their output and return whether the target was met.
 */
#include "bench_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tavrin::bench {

namespace fs = std::filesystem;

namespace {

// Copies the caller's environment without HOME and the XDG_ variables, then adds its own, so no
// name appears twice with the old value first. Creating the subfolders also creates `home` itself,
// which the log file opened by launch() needs.
std::vector<std::string> environment_in(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view s = *e;
    if (!s.starts_with("HOME=") && !s.starts_with("XDG_")) env.emplace_back(s);
  }
  env.push_back("HOME=" + home.string());
  const std::pair<const char*, const char*> folders[] = {{"XDG_RUNTIME_DIR", "run"},
                                                         {"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_STATE_HOME", "state"},
                                                         {"XDG_CACHE_HOME", "cache"}};
  for (const auto& [name, folder] : folders) {
    fs::create_directories(home / folder);
    env.push_back(std::string(name) + "=" + (home / folder).string());
  }
  // The XDG base directory rules ask for a runtime folder that only its owner can enter; the umask
  // alone would usually leave it open to others.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  return env;
}

void print_log(const std::string& program, const fs::path& log) {
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Keeps the last 4000 bytes: a log of 5000 starts at 1000. A shorter log starts at 0, because
  // the unsigned subtraction would wrap and substr would throw.
  std::fprintf(stderr, "%s reported nothing; its last output:\n%s\n", program.c_str(),
               text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
}

}  // namespace

std::optional<Launched> launch(const std::vector<std::string>& argv, const fs::path& home,
                               std::string_view prefix) {
  fs::remove_all(home);
  auto env = environment_in(home);
  std::vector<char*> envp;
  // These pointers refer to the strings inside `env`, so the vector must not change between here
  // and the spawn. The same holds for `args`, a copy made because posix_spawn wants non-const char
  // pointers.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const fs::path log = home / "stderr.log";

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the duplicate on descriptor 1,
  // since dup2 clears the flag there.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Launched launched;
  launched.spawned_ns = monotonic_ns();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read() would never see end of file when the child exits
  // without reporting.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    std::fprintf(stderr, "cannot start %s: %s\n", argp[0], std::strerror(spawned));
    return std::nullopt;
  }
  std::string text;
  std::optional<std::string> line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Lines start after a newline or at the beginning of the output.
    for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at) {
      // A read can end in the middle of a line. Without a newline the search stops and starts over
      // from the beginning once more text has arrived, so a half-received line is never returned.
      const auto end = text.find('\n', at);
      if (end == std::string::npos) break;
      // With the prefix "result ", the text "my result 1" is passed over because a space precedes
      // the match, while "ok\nresult 1\n" yields "1".
      if (at == 0 || text[at - 1] == '\n') {
        line = text.substr(at + prefix.size(), end - at - prefix.size());
        break;
      }
    }
    if (line) break;
  }
  launched.line_ns = monotonic_ns();
  close(out[0]);
  kill(pid, SIGTERM);  // still ours to signal: it is not waited for yet
  // Reaps the child, so that it leaves no zombie and has stopped writing to the log before
  // print_log reads it.
  waitpid(pid, nullptr, 0);
  if (!line) {
    print_log(args[0], log);
    return std::nullopt;
  }
  launched.line = std::move(*line);
  return launched;
}

std::optional<nlohmann::json> result_of(const std::string& program,
                                        const std::optional<Launched>& launched) {
  if (!launched) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which fails the is_object
  // test below like an array or a number does.
  auto j = nlohmann::json::parse(launched->line, nullptr, false);
  if (!j.is_object() || j.contains("error")) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), launched->line.c_str());
    return std::nullopt;
  }
  return j;
}

// Sorts its own copy, so the caller's run order survives. An even count takes the upper of the two
// middle values: 1, 2, 3, 4 gives index 2, which is 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For 150 values and a fraction of 0.99 the product is 148.5, so the rank is 149 and the answer
  // is values[148]. The clamp keeps a fraction of 0 at the first value and one above 1 at the
  // last.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

bool print_ratio(std::string_view what, double program, std::string_view baseline_name,
                 double baseline, std::string_view unit, double target) {
  const double ratio = program / baseline;
  const bool met = ratio <= target;
  // A string_view need not end in a null byte, so each one is printed with its length, which
  // printf expects as an int.
  std::printf("%.*s: program %.5g %.*s, %.*s %.5g %.*s, ratio %.2fx (target <= %gx) %s\n",
              static_cast<int>(what.size()), what.data(), program, static_cast<int>(unit.size()),
              unit.data(), static_cast<int>(baseline_name.size()), baseline_name.data(), baseline,
              static_cast<int>(unit.size()), unit.data(), ratio, target, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

bool print_paired_ratio(std::string_view what, const std::vector<double>& program,
                        std::string_view baseline_name, const std::vector<double>& baseline,
                        std::string_view unit, double target) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < program.size() && i < baseline.size(); ++i)
    ratios.push_back(program[i] / baseline[i]);
  // This need not equal the quotient of the two printed medians. Program 10, 40, 12 against
  // baseline 10, 40, 8 has pair ratios 1, 1 and 1.5, so 1 is judged, although the medians 12 and
  // 10 would give 1.2.
  const double ratio = median(ratios);
  const bool met = ratio <= target;
  std::printf(
      "%.*s: program %.5g %.*s, %.*s %.5g %.*s, ratio %.2fx (target <= %gx, median of %zu pairs) "
      "%s\n",
      static_cast<int>(what.size()), what.data(), median(program), static_cast<int>(unit.size()),
      unit.data(), static_cast<int>(baseline_name.size()), baseline_name.data(), median(baseline),
      static_cast<int>(unit.size()), unit.data(), ratio, target, ratios.size(),
      met ? "met" : "MISSED");
  std::printf("  each pair's ratio:");
  for (double r : ratios) std::printf(" %.2fx", r);
  std::printf("\n");
  std::fflush(stdout);
  return met;
}

bool print_bound(std::string_view what, double value, std::string_view unit, double bound) {
  // The bound is strict: a value equal to it is missed, while the ratio checks accept equality.
  const bool met = value < bound;
  std::printf("%.*s: %.2f %.*s (target < %.3g %.*s) %s\n", static_cast<int>(what.size()),
              what.data(), value, static_cast<int>(unit.size()), unit.data(), bound,
              static_cast<int>(unit.size()), unit.data(), met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

}  // namespace tavrin::bench
