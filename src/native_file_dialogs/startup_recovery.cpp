#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "native_file_dialogs/local_files.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace {

enum class ReadOutcome { Read, Missing };

// The whole file, or Missing when there is none; a folder fails at the read.
Expected<std::pair<ReadOutcome, std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::pair{ReadOutcome::Missing, std::string()};
    return unexpected(os_error_text(last_os_error()));
  }
  UniqueFd owned(fd);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error_text(last_os_error()));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::pair{ReadOutcome::Read, std::move(bytes)};
}

std::string shown(const fs::path& path) { return support::utf8_lossy(path.string()); }

// A folder that cannot be written for now; a journal there that cannot be moved aside stays as it
// is, and so nothing is lost by going on.
bool cannot_write_for_now(const std::error_code& failed) {
  const std::error_condition condition = failed.default_error_condition();
  return condition == std::errc::read_only_file_system ||
         condition == std::errc::no_space_on_device ||
         condition == std::error_condition(EDQUOT, std::generic_category());
}

}  // namespace

support::Expected<std::shared_ptr<NativeFileDialogState>> NativeFileDialogState::initialize(
    platform::App& app) {
  const auto& data = app.paths().data;
  if (!data) return unexpected("无法确定桌面端数据目录：" + data.error());
  return initialize_in(*data);
}

support::Expected<std::shared_ptr<NativeFileDialogState>> NativeFileDialogState::initialize_in(
    const fs::path& data_folder, StateOptions options) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec)
    return unexpected("无法创建桌面端数据目录：" + shown(data_folder) + "：" + os_error_text(ec));
  const fs::path journal = data_folder / kJournalName;
  auto state = std::make_shared<NativeFileDialogState>(journal, std::move(options));
  FileOps& ops = state->ops();

  std::vector<SaveRecoveryRecord> records;
  auto content = read_whole_file(journal);
  if (!content)
    return unexpected("无法读取本地保存恢复日志：" + shown(journal) + "：" + content.error());
  bool kept_invalid = false;
  if (content->first == ReadOutcome::Read) {
    auto parsed = read_recovery_journal(content->second);
    if (parsed) {
      records = std::move(parsed->sessions);
    } else if (auto failed = quarantine_journal(ops, state->clock(), journal, parsed.error())) {
      if (!cannot_write_for_now(failed)) {
        return unexpected("本地保存恢复日志损坏（" + parsed.error() + "），且无法保留诊断副本：" +
                          shown(journal) + "：" + os_error_text(failed));
      }
      // No record can be read, so none is lost; saves answer the journal's error until the folder
      // can be written, and the first write that can moves the journal aside first.
      std::fprintf(
          stderr,
          "[Tavrin Desktop] failed to quarantine invalid save recovery journal at %s, kept "
          "it as it was: %s (%s)\n",
          shown(journal).c_str(), os_error_text(failed).c_str(), parsed.error().c_str());
      state->journal_writer()->keep_invalid_journal(parsed.error());
      kept_invalid = true;
    }
  }

  std::unordered_map<std::string, SaveRecoveryRecord> kept;
  for (auto& record : records) {
    const fs::path staging(record.temporaryPath);
    if (is_staging_file_name(staging)) {
      const auto failed = ops.remove(staging);
      if (!failed || failed == std::errc::no_such_file_or_directory) continue;
      std::fprintf(stderr, "[Tavrin Desktop] failed to remove recovered staging file %s: %s\n",
                   shown(staging).c_str(), os_error_text(failed).c_str());
    }
    std::string token = record.token;
    kept.insert_or_assign(std::move(token), std::move(record));
  }

  // A crash in the middle of a journal write leaves its temporary file; nothing else would.
  remove_journal_temporaries(ops, data_folder);
  struct stat st {};
  if (!kept_invalid && (::stat(journal.c_str(), &st) == 0 || !kept.empty())) {
    // A journal that was read but cannot be written back (a full or read-only disk) stops
    // nothing: it still names every staging file it named, the table holds those still owed, so
    // the next write of the run records just them, and the next start clears again.
    if (auto written = persist_recovery_records_to_path(ops, state->clock(), journal, kept);
        !written) {
      std::fprintf(stderr,
                   "[Tavrin Desktop] failed to rewrite the save recovery journal at %s, kept it "
                   "as it was: %s\n",
                   shown(journal).c_str(), written.error().c_str());
    }
  }
  (void)state->recovery_records.with_lock([&](auto& table) { table = std::move(kept); });
  return state;
}

}  // namespace tavrin::native_file_dialogs
