/*
 * Starts named threads and external programs for callers that do not wait for either. Each start
 * reports its failure at once as the system's error text; after a success the thread or child runs
 * on its own, and how it ends is not reported. The thread's start data passes from the creator to
 * the new thread, and a started child gets a background thread that collects its exit status.
 */
#include "desktop_diagnostics/system_services.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "support/text.hpp"

extern char** environ;

namespace tavrin::desktop_diagnostics {
namespace {

// pthread_setname_np refuses a longer name outright instead of cutting it, so names are cut
// beforehand.
constexpr std::size_t kThreadNameBytes = 15;

struct ThreadStart {
  std::string name;
  std::function<void()> job;
};

void* run_thread(void* arg) {
  // Takes ownership first, so the start data is freed when the thread function returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // A refused name only loses the label in debuggers.
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->job();
  return nullptr;
}

}  // namespace

// "tavrin-notification-click" becomes "tavrin-notifica". With 14 ASCII bytes followed by a
// three-byte character, the cut at 15 falls inside that character and moves back to 14, dropping
// it whole.
std::string system_thread_name(std::string_view name) {
  std::size_t end = std::min(name.size(), kThreadNameBytes);
  // Step back over continuation bytes so no character is split.
  while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
    --end;
  return std::string(name.substr(0, end));
}

platform::Status start_named_thread(const char* name, std::function<void()> job) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{system_thread_name(name), std::move(job)});
  pthread_t thread{};
  const int rc = pthread_create(&thread, nullptr, &run_thread, start.get());
  if (rc != 0) return platform::unexpected(std::string(std::strerror(rc)));
  // Only after a successful create: on failure the unique_ptr still owns the data and frees it.
  // The thread may already have deleted the data by now, which does no harm because release only
  // forgets the pointer.
  start.release();  // run_thread owns it now
  pthread_detach(thread);
  return {};
}

platform::Status launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return platform::unexpected(std::string("no program to start"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn call; the const_cast is there for the
  // signature of posix_spawnp.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (rc != 0) return platform::unexpected(argv[0] + ": " + std::strerror(rc));
  // Reap the child whenever it ends, so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    // A wait interrupted by a signal is repeated; another error ends the thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tavrin::desktop_diagnostics
