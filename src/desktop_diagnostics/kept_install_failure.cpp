/*
 * Carries the record of a failed install to the next start in a small JSON file in the state
 * folder. Keeping it writes a temporary file and renames that over the record. Restoring clears
 * leftover temporaries, reads and checks the record, puts it into the shared updater status and
 * removes the file. The diagnostics state has to be registered before the restore, because the
 * record is removed even when there is no state to fill.
 */
#include "desktop_diagnostics/kept_install_failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "desktop_diagnostics/updater_outcome.hpp"
#include "native_file_dialogs/file_ops.hpp"
#include "support/json_writer.hpp"
#include "support/semver.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace tavrin::desktop_diagnostics {

namespace fs = std::filesystem;
namespace json = support::json;
using native_file_dialogs::FileOps;
using native_file_dialogs::os_error_text;
using native_file_dialogs::UniqueFd;

namespace {

// Far more than a version and a failure's text; a bigger file is not one this program wrote.
constexpr std::size_t kMostBytes = 64 * 1024;

struct KeptFailure {
  std::string version;
  std::string error;
  std::uint64_t failedAt = 0;
};

// These names must equal the keys that keep_install_failure_for_next_start writes, or the record
// cannot be read back.
const json::Schema<KeptFailure>& kept_schema() {
  static const auto schema = json::StructSchema<KeptFailure>("KeptInstallFailure")
                                 .field("version", &KeptFailure::version)
                                 .field("error", &KeptFailure::error)
                                 .field("failedAt", &KeptFailure::failedAt)
                                 .schema();
  return schema;
}

// Shared by the writer and the cleanup so that both mean the same files; the record's own name
// does not begin with it.
std::string temporary_prefix() { return "." + std::string(kKeptInstallFailureName) + ".tmp-"; }

std::string shown(const fs::path& path) { return support::utf8_lossy(path.string()); }

void report(const std::string& text) {
  std::fprintf(stderr, "[Tavrin Desktop] %s\n", text.c_str());
}

// The file's bytes, none when it is absent; a file over the limit is an error.
support::Expected<std::optional<std::string>> read_kept(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link at this path an error instead of reading its target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return support::unexpected(std::system_category().message(errno));
  }
  UniqueFd owned(fd);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::unexpected(std::system_category().message(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so at most 4096 bytes past the limit are held; exactly 65536 bytes
    // still pass.
    if (bytes.size() > kMostBytes) return support::unexpected(std::string("the file is too large"));
  }
  return std::optional<std::string>(std::move(bytes));
}

support::Expected<KeptFailure> parse_kept(std::string_view text) {
  auto kept = json::read_json(text, kept_schema());
  if (!kept) return kept;
  // Well-formed JSON is not enough: the version becomes the available version in the updater
  // status, so it must also parse as a semantic version. Only its text is kept.
  if (auto version = support::SemVer::parse(kept->version); !version)
    return support::unexpected("version: " + version.error());
  return kept;
}

// What a crash between creating and renaming a temporary file left behind.
void remove_temporaries(const fs::path& folder) {
  // With ec given, a folder that is missing or cannot be opened yields no entries instead of
  // throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(temporary_prefix()))
      (void)::unlink(entry.path().c_str());
  }
}

}  // namespace

platform::Result<fs::path> kept_install_failure_path(const platform::App& app) {
  const auto& state = app.paths().state;
  if (!state) return platform::unexpected(state.error());
  return *state / kKeptInstallFailureName;
}

platform::Status keep_install_failure_for_next_start(const platform::App& app,
                                                     const std::string& version,
                                                     const std::string& error,
                                                     const support::Clock& clock) {
  auto path = kept_install_failure_path(app);
  if (!path) return platform::unexpected(path.error());
  const fs::path folder = path->parent_path();
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return platform::unexpected(made.message());

  support::OrderedJson record;
  record["version"] = version;
  record["error"] = error;
  record["failedAt"] = support::unix_seconds_or_zero(clock);
  const std::string text = support::to_compact_json(record);

  FileOps& ops = *native_file_dialogs::real_file_ops();
  // Process id and time keep the names of separate attempts apart. In the record's own folder, the
  // file can be renamed without crossing file systems.
  const fs::path temporary = folder / (temporary_prefix() + std::to_string(::getpid()) + "-" +
                                       std::to_string(support::unix_nanos_or_zero(clock)));
  UniqueFd file;
  if (auto ec = ops.create_new(temporary, file)) return platform::unexpected(os_error_text(ec));
  // From here the first failure is kept and the later steps are skipped. The mode is set before
  // any text is written, and the flush comes before the rename so that the record's name does not
  // point to data still unwritten.
  std::error_code failed = ops.set_permissions(file.get(), 0600);
  if (!failed) failed = ops.write_all(file.get(), text.data(), text.size());
  if (!failed) failed = ops.full_flush(file.get());
  file.reset();
  if (!failed) failed = ops.rename(temporary, *path);
  if (failed) {
    (void)ops.remove(temporary);
    return platform::unexpected(os_error_text(failed));
  }
  (void)ops.sync_folder(folder);
  return {};
}

void restore_kept_install_failure(platform::App& app) {
  auto path = kept_install_failure_path(app);
  if (!path) return;
  remove_temporaries(path->parent_path());
  auto bytes = read_kept(*path);
  if (bytes && !*bytes) return;
  // Read and parse failures meet in one result, so both are reported the same way and the file is
  // then removed.
  auto kept = bytes ? parse_kept(**bytes) : support::unexpected(bytes.error());
  if (!kept) {
    report("ignored the kept install failure at " + shown(*path) + ": " + kept.error());
  } else if (auto state = app.state<DesktopDiagnosticsState>()) {
    // The three fields change under one lock, so a reader that takes it does not see a mix of old
    // and new.
    state->status.with_lock_even_if_poisoned([&](DesktopUpdaterStatus& status) {
      status.completed_at = kept->failedAt;
      status.available_version = kept->version;
      status.outcome = DesktopUpdaterOutcome::InstallFailed;
    });
  }
  // Carried to this one start only; a damaged record would be met again at every start.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    // Saved first, since building the message may change errno.
    const int error = errno;
    report("failed to remove the kept install failure at " + shown(*path) + ": " +
           std::system_category().message(error));
  }
}

}  // namespace tavrin::desktop_diagnostics
