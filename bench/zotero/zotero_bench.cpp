// Zotero bridge benchmark, each figure against a baseline in the same run:
//   listing 10,000 items, 10,000 PDF attachments and 500 collections from the fake Zotero (a
//   process of its own), against one curl process fetching the same pages (target at most 1.2x),
//   with this process's peak memory growth over the listing against the answer's bytes (at most
//   8x);
//   a cold match of 100 candidates over 1 GiB of PDFs, against md5sum plus sha1sum over the same
//   files (target at most 1.0x); a warm match, which must read no file.
// Run from a Release build folder: bench/zotero/bench_zotero
// The 1 GiB data set lives in a temporary folder made and removed by this program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.hpp"
#include "fixtures/zotero/fake_zotero.hpp"
#include "support_headless/headless_fixture.hpp"
#include "zotero/zotero.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string key_of(char prefix, int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%c%07d", prefix, n);
  return buffer;
}

double run_timed(const std::string& command, std::string* output = nullptr) {
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  const int rc = pclose(pipe);
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %.200s\n", rc, command.c_str());
  return seconds_since(start);
}

// The fake Zotero as a process of its own, so that the listing's peak memory is the listing's
// alone: in this process the server's threads would add their own buffers to the figure.
class FakeZoteroProcess {
 public:
  FakeZoteroProcess(const fs::path& library, const fs::path& log = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {TAVRIN_FAKE_ZOTERO_PROGRAM, "--port", "0", "--library",
                                     library.string()};
    if (!log.empty()) args.insert(args.end(), {"--log", log.string()});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* announcements = fdopen(out[0], "r");
    if (!announcements) {
      ::close(out[0]);
      return;
    }
    // It announces its port once it accepts connections.
    char* line = nullptr;
    std::size_t capacity = 0;
    constexpr std::string_view kPrefix = "fake zotero on 127.0.0.1:";
    if (getline(&line, &capacity, announcements) > 0 &&
        std::string_view(line).starts_with(kPrefix)) {
      origin_ = "http://127.0.0.1:" + std::to_string(std::atoi(line + kPrefix.size()));
    }
    std::free(line);
    std::fclose(announcements);
  }
  ~FakeZoteroProcess() { stop(); }
  FakeZoteroProcess(const FakeZoteroProcess&) = delete;
  FakeZoteroProcess& operator=(const FakeZoteroProcess&) = delete;

  // Empty when the program did not start listening.
  const std::string& origin() const { return origin_; }

  // Ends it; true once it has ended well, its log written.
  bool stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string origin_;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fake Zotero's library file, written object by object: a tree of the whole library in this
// process would raise its peak memory above what the listing then needs, and hide the listing's.
void write_library(const fs::path& file, int items, int collections) {
  std::ofstream out(file);
  const auto list = [&out](const char* name, int count, const auto& object_at) {
    out << '"' << name << "\":[";
    for (int i = 0; i < count; ++i) out << (i ? "," : "") << object_at(i).dump();
    out << ']';
  };
  out << '{';
  list("collections", collections, [](int i) {
    return json{{"key", key_of('C', i)},
                {"version", 1},
                {"data",
                 {{"name", "Collection " + std::to_string(i)},
                  {"parentCollection", i ? json(key_of('C', i / 2)) : json(false)}}}};
  });
  out << ',';
  list("items", items, [collections](int i) {
    return json{
        {"key", key_of('I', i)},
        {"version", i + 1},
        {"data",
         {{"itemType", "journalArticle"},
          {"title", "Paper number " + std::to_string(i)},
          {"creators", {{{"creatorType", "author"}, {"firstName", "A"}, {"lastName", "B"}}}},
          {"DOI", "10.1000/" + std::to_string(i % 9000)},
          {"collections", {key_of('C', i % collections)}},
          {"dateModified", "2024-01-01T00:00:00Z"}}}};
  });
  out << ',';
  list("attachments", items, [](int i) {
    return json{{"object",
                 {{"key", key_of('A', i)},
                  {"version", i + 1},
                  {"data",
                   {{"itemType", "attachment"},
                    {"contentType", "application/pdf"},
                    {"parentItem", key_of('I', i)},
                    {"filename", "p" + std::to_string(i) + ".pdf"}}}}}};
  });
  out << '}';
}

void bench_listing(const fs::path& root) {
  const fs::path library_file = root / "library.json";
  write_library(library_file, 10000, 500);
  const fs::path log_file = root / "requests.log";
  FakeZoteroProcess zotero(library_file, log_file);
  if (zotero.origin().empty()) {
    std::fprintf(stderr, "the fake Zotero did not start\n");
    std::abort();
  }
  auto app = tavrin::testing::bare_app(root / "listing");
  app->manage(std::make_shared<tavrin::zotero::ZoteroEndpoint>(
      tavrin::zotero::ZoteroEndpoint::at(zotero.origin())));

  const long before = peak_kib();
  const auto start = Clock::now();
  const auto reply = app->runtime().block_on(tavrin::zotero::list_zotero_papers(*app));
  double ours = seconds_since(start);
  const long after = peak_kib();
  if (reply.kind != tavrin::platform::InvokeReply::Kind::Json) {
    std::fprintf(stderr, "listing failed: %s\n", reply.data.c_str());
    std::abort();
  }
  if (!zotero.stop()) {
    std::fprintf(stderr, "the fake Zotero wrote no request log\n");
    std::abort();
  }
  const auto targets = lines_of(log_file);

  // The same pages from a fresh server of the same library, one curl process. Best of five of
  // each, taking turns with a fresh server each time; the peak memory is the first listing's.
  const auto run_curl = [&] {
    FakeZoteroProcess again(library_file);
    if (again.origin().empty()) std::abort();
    std::string urls;
    for (const auto& target : targets) urls += " '" + again.origin() + target + "' -o /dev/null";
    return run_timed("curl -s -H 'Zotero-API-Version: 3'" + urls);
  };
  const auto run_listing = [&] {
    FakeZoteroProcess again(library_file);
    if (again.origin().empty()) std::abort();
    auto other = tavrin::testing::bare_app(root / "listing-again");
    other->manage(std::make_shared<tavrin::zotero::ZoteroEndpoint>(
        tavrin::zotero::ZoteroEndpoint::at(again.origin())));
    const auto began = Clock::now();
    const auto answer = other->runtime().block_on(tavrin::zotero::list_zotero_papers(*other));
    const double took = seconds_since(began);
    if (answer.data != reply.data) {
      std::fprintf(stderr, "a second listing answered differently\n");
      std::abort();
    }
    return took;
  };
  double curl = run_curl();
  for (int round = 1; round < 5; ++round) {
    ours = std::min(ours, run_listing());
    curl = std::min(curl, run_curl());
  }

  std::printf("listing: %zu requests, %zu answer bytes\n", targets.size(), reply.data.size());
  tavrin::bench::print_ratio("Zotero listing, 10,000 items, 10,000 PDFs, 500 collections", ours,
                             "curl", curl, "s", 1.2);
  const double growth = static_cast<double>(after - before) * 1024;
  tavrin::bench::print_ratio("listing's peak memory growth", growth / 1e6, "the answer's bytes",
                             static_cast<double>(reply.data.size()) / 1e6, "MB", 8.0);
}

void bench_matching(const fs::path& root) {
  const fs::path data = root / "pdfs";
  fs::create_directories(data);
  constexpr int kFiles = 100;
  constexpr std::size_t kSize = (std::size_t{1} << 30) / kFiles;
  std::mt19937_64 rng(7);
  std::string block(kSize, '\0');
  std::vector<fs::path> paths;
  for (int i = 0; i < kFiles; ++i) {
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      const auto v = rng();
      std::memcpy(block.data() + j, &v, 8);
    }
    std::memcpy(block.data(), "%PDF-1.7", 8);
    paths.push_back(data / ("f" + std::to_string(i) + ".pdf"));
    std::ofstream(paths.back(), std::ios::binary).write(block.data(), block.size());
  }

  std::string list;
  for (const auto& p : paths) list += " '" + p.string() + "'";
  // Drop nothing from the page cache: both sides read warm pages, the fairer comparison.
  run_timed("cat" + list + " > /dev/null");
  std::string md5_out, sha1_out;
  const double md5 = run_timed("md5sum" + list, &md5_out);
  const double sha1 = run_timed("sha1sum" + list, &sha1_out);
  std::map<std::string, std::pair<std::string, std::string>> digests;
  {
    std::istringstream m(md5_out), s(sha1_out);
    std::string digest, path;
    while (m >> digest >> path) digests[path].first = digest;
    while (s >> digest >> path) digests[path].second = digest;
  }

  tavrin::testing::FakeZotero zotero;
  if (!zotero.start()) std::abort();
  std::vector<tavrin::zotero::TavrinPaperHash> candidates;
  for (int i = 0; i < kFiles; ++i) {
    zotero.add_item({{"key", key_of('J', i)},
                     {"version", 1},
                     {"data", {{"itemType", "journalArticle"}, {"dateModified", "2024"}}}});
    zotero.add_attachment({{"key", key_of('B', i)},
                           {"version", 1},
                           {"data",
                            {{"itemType", "attachment"},
                             {"contentType", "application/pdf"},
                             {"parentItem", key_of('J', i)}}}},
                          paths[i].string());
    const auto& d = digests[paths[i].string()];
    candidates.push_back({"paper-" + std::to_string(i), d.first, d.second});
  }
  auto app = tavrin::testing::bare_app(root / "matching");
  app->manage(std::make_shared<tavrin::zotero::ZoteroEndpoint>(
      tavrin::zotero::ZoteroEndpoint::at(zotero.origin())));

  auto start = Clock::now();
  const auto cold = app->runtime().block_on(tavrin::zotero::match_zotero_papers(*app, candidates));
  const double cold_s = seconds_since(start);
  const auto cold_matches = json::parse(cold.data, nullptr, false);

  // The files move away: a warm match that read any of them could not match it.
  fs::rename(data, root / "moved");
  start = Clock::now();
  const auto warm = app->runtime().block_on(tavrin::zotero::match_zotero_papers(*app, candidates));
  const double warm_s = seconds_since(start);
  const auto warm_matches = json::parse(warm.data, nullptr, false);

  std::printf("cold match: %zu of %d matched over %d MiB\n",
              cold_matches.is_array() ? cold_matches.size() : 0, kFiles,
              static_cast<int>((kSize * kFiles) >> 20));
  tavrin::bench::print_ratio("cold hash match, 100 PDFs over 1 GiB", cold_s, "md5sum + sha1sum",
                             md5 + sha1, "s", 1.0);
  std::printf("  against the slower of the two alone (the aim): %.2fx\n",
              cold_s / std::max(md5, sha1));
  std::printf("warm match: %zu of %d matched with the files gone (zero file reads) in %.3f s\n",
              warm_matches.is_array() ? warm_matches.size() : 0, kFiles, warm_s);
}

}  // namespace

int main() {
  tavrin::testing::TempFolder root;
  bench_listing(root.path());
  bench_matching(root.path());
  return 0;
}
