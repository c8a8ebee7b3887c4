/*
 * Keeps the save recovery records, which name the staging files of unfinished saves, in a JSON
 * journal on disk. A write encodes the whole table, puts it in a flushed temporary file beside the
 * journal, moves a journal marked invalid aside, and renames the temporary into place. State's
 * journal writer stands between the in-memory records and the disk: removals wait for their write,
 * while activity times may be confirmed later by the session's next call. When a write fails, the
 * in-memory change is undone so that memory does not run ahead of the journal.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "native_file_dialogs/local_files.hpp"
#include "support/json_writer.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace json = support::json;

namespace {

// Built once, on first use. The field names must match the keys that encode_recovery_journal
// writes, or a journal written here could not be read back.
const json::Schema<SaveRecoveryJournal>& journal_schema() {
  static const auto schema = [] {
    const auto record = json::StructSchema<SaveRecoveryRecord>("SaveRecoveryRecord")
                            .field("token", &SaveRecoveryRecord::token)
                            .field("temporaryPath", &SaveRecoveryRecord::temporaryPath)
                            .field("createdAtMillis", &SaveRecoveryRecord::createdAtMillis)
                            .field("lastActivityMillis", &SaveRecoveryRecord::lastActivityMillis)
                            .schema();
    return json::StructSchema<SaveRecoveryJournal>("SaveRecoveryJournal")
        .field("sessions", &SaveRecoveryJournal::sessions, json::vector_of(record))
        .schema();
  }();
  return schema;
}

enum class PathKind { Missing, Regular, Other };

// Metadata that follows links; anything unreadable counts as missing.
PathKind kind_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

// The result goes into the names of sibling files, so an empty or non-UTF-8 name is replaced by
// the standard journal name.
std::string journal_component(const fs::path& journal_path) {
  const std::string name = journal_path.filename().string();
  return !name.empty() && support::is_valid_utf8(name) ? name : std::string(kJournalName);
}

constexpr const char* kNotAFile = "本地保存恢复日志位置不是文件。";

}  // namespace

Expected<SaveRecoveryJournal> read_recovery_journal(std::string_view text) {
  return json::read_json(text, journal_schema());
}

Expected<std::string> encode_recovery_journal(
    const std::unordered_map<std::string, SaveRecoveryRecord>& table) {
  std::vector<const SaveRecoveryRecord*> records;
  records.reserve(table.size());
  for (const auto& [token, record] : table) records.push_back(&record);
  // The hash table's order is not fixed; sorting by token makes the same records give the same
  // text.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto* a, const auto* b) { return a->token < b->token; });
  support::OrderedJson list = support::OrderedJson::array();
  for (const auto* record : records) {
    // One path that JSON cannot hold fails the whole encoding, so no journal is written that
    // silently lacks a record.
    if (!support::is_valid_utf8(record->temporaryPath)) {
      return unexpected(std::string("path contains invalid UTF-8 characters"));
    }
    support::OrderedJson j = support::OrderedJson::object();
    j["token"] = record->token;
    j["temporaryPath"] = record->temporaryPath;
    j["createdAtMillis"] = record->createdAtMillis;
    j["lastActivityMillis"] = record->lastActivityMillis;
    list.push_back(std::move(j));
  }
  support::OrderedJson journal = support::OrderedJson::object();
  journal["sessions"] = std::move(list);
  return support::to_json_checked(journal, true);
}

// Takes over the temporary file: on success it has become the journal, and each failing path asks
// for its removal. The old journal's kind is read before the first rename, because it decides
// whether a failed rename is worth a second try through a backup.
Status replace_journal_file(FileOps& ops, const support::Clock& clock, const fs::path& temporary,
                            const fs::path& journal_path) {
  const fs::path folder = journal_path.parent_path();
  const PathKind kind = kind_of(journal_path);
  if (kind == PathKind::Other) {
    (void)ops.remove(temporary);
    return unexpected(std::string(kNotAFile));
  }
  // One rename replaces the old journal atomically: there is never a moment without one.
  const std::error_code direct = ops.rename(temporary, journal_path);
  if (!direct) {
    (void)ops.sync_folder(folder);
    return {};
  }
  // With no old journal in the way, moving one aside cannot help, so the first error is final.
  if (kind == PathKind::Missing) {
    (void)ops.remove(temporary);
    return unexpected("无法写入本地保存恢复日志：" + os_error_text(direct));
  }
  // Where a plain rename cannot replace the file, move the old journal aside first.
  const fs::path backup =
      folder / ("." + journal_component(journal_path) + ".backup-" + hex(now_nanos(clock)));
  if (auto ec = ops.rename(journal_path, backup)) {
    (void)ops.remove(temporary);
    return unexpected("无法准备更新本地保存恢复日志：" + os_error_text(ec));
  }
  // The old journal now exists only as the backup, so on failure it is renamed back before the
  // error is returned.
  if (auto ec = ops.rename(temporary, journal_path)) {
    (void)ops.rename(backup, journal_path);
    (void)ops.remove(temporary);
    return unexpected("无法更新本地保存恢复日志：" + os_error_text(ec));
  }
  (void)ops.remove(backup);
  (void)ops.sync_folder(folder);
  return {};
}

// Renames rather than deletes, so the damaged content stays available for diagnosis. The raw error
// code is returned because the caller treats a missing journal differently from other failures.
std::error_code quarantine_journal(FileOps& ops, const support::Clock& clock,
                                   const fs::path& journal_path, const std::string& fault) {
  const fs::path quarantine = journal_path.parent_path() / (journal_component(journal_path) +
                                                            ".invalid-" + hex(now_nanos(clock)));
  if (auto failed = ops.rename(journal_path, quarantine)) return failed;
  std::fprintf(stderr, "[Tavrin Desktop] quarantined invalid save recovery journal at %s: %s\n",
               support::utf8_lossy(quarantine.string()).c_str(), fault.c_str());
  return {};
}

// The order matters: the table is encoded before any file is created, so an encoding failure
// leaves no temporary behind, and the existing journal is not touched until the new content is
// written and flushed. Missing folders are created. A null `invalid` means there is no damaged
// journal to keep.
Status persist_recovery_records_to_path(
    FileOps& ops, const support::Clock& clock, const fs::path& journal_path,
    const std::unordered_map<std::string, SaveRecoveryRecord>& table, InvalidJournal* invalid) {
  if (kind_of(journal_path) == PathKind::Other) return unexpected(std::string(kNotAFile));
  if (!journal_path.has_parent_path()) {
    return unexpected(std::string("无法确定本地保存恢复日志目录。"));
  }
  const fs::path folder = journal_path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected("无法创建本地保存恢复日志目录：" + os_error_text(ec));
  auto encoded = encode_recovery_journal(table);
  if (!encoded) return unexpected("无法编码本地保存恢复日志：" + encoded.error());

  // The same prefix is recognized by is_journal_temporary_name; change both together, or leftovers
  // are no longer cleaned up.
  const fs::path temporary =
      folder / ("." + std::string(kJournalName) + ".tmp-" + hex(now_nanos(clock)));
  UniqueFd file;
  if (auto created = ops.create_new(temporary, file)) {
    return unexpected("无法创建本地保存恢复日志临时文件：" + os_error_text(created));
  }
  std::error_code failed = ops.write_all(file.get(), encoded->data(), encoded->size());
  // Flushed before the rename; otherwise a crash could leave the journal's name on incomplete
  // content.
  if (!failed) failed = ops.full_flush(file.get());
  file.reset();
  if (failed) {
    (void)ops.remove(temporary);
    return unexpected("无法写入本地保存恢复日志：" + os_error_text(failed));
  }
  // Only once the new journal is written, so that a folder that cannot be written answers as for
  // any journal write; a journal that is gone by now needs no keeping.
  if (invalid && !invalid->moved_aside) {
    const std::error_code kept = quarantine_journal(ops, clock, journal_path, invalid->fault);
    if (kept && kept != std::errc::no_such_file_or_directory) {
      (void)ops.remove(temporary);
      return unexpected("本地保存恢复日志损坏（" + invalid->fault + "），且无法保留诊断副本：" +
                        os_error_text(kept));
    }
    // Without this mark the next write would move the good journal aside as if it were the damaged
    // one.
    invalid->moved_aside = true;
  }
  return replace_journal_file(ops, clock, temporary, journal_path);
}

Status persist_state_records(State& state,
                             const std::unordered_map<std::string, SaveRecoveryRecord>& table) {
  JournalWriter* writer = state.journal_writer();
  // Without a writer the records live in memory only, and that counts as success.
  if (!writer) return {};
  return writer->write(table);
}

// An empty Pending means nothing is left to wait for: there is no writer, or the write has already
// finished. One from submit is still open; the chunk code stores it in the session, and
// confirm_activity collects its result.
Expected<JournalWriter::Pending> persist_activity_times(
    State& state, const std::unordered_map<std::string, SaveRecoveryRecord>& table) {
  JournalWriter* writer = state.journal_writer();
  if (!writer) return JournalWriter::Pending{};
  // The journal on disk already names every staging file, so a change of activity times alone
  // is not waited for: the session's next call does. Once a write has failed, each change waits
  // for its own again, so that a journal that cannot be written fails the call that meets it.
  if (writer->healthy()) return writer->submit(table);
  if (auto st = writer->write(table); !st) return unexpected(std::move(st).error());
  return JournalWriter::Pending{};
}

// Waits for the journal write that the previous chunk left open. If it failed, the record gets its
// earlier time back: a record moved from 1000 to 5000 returns to 1000. The records lock is taken
// only after the wait, and a record that has gone meanwhile is skipped.
Status confirm_activity(State& state, const std::string& token, SaveSession& session) {
  if (!session.unconfirmed) return {};
  const UnconfirmedActivity unconfirmed = std::move(*session.unconfirmed);
  // Cleared before the wait, so one failed write is reported once and not again by the next call.
  session.unconfirmed.reset();
  Status written = state.journal_writer()->wait(unconfirmed.write);
  if (written) return {};
  (void)state.recovery_records.with_lock([&](auto& records) {
    if (auto rec = records.find(token); rec != records.end()) {
      rec->second.lastActivityMillis = unconfirmed.previous_activity_millis;
    }
  });
  return written;
}

bool is_journal_temporary_name(std::string_view name) {
  const std::string prefix = "." + std::string(kJournalName) + ".tmp-";
  // A bare prefix is refused here, since all_of below is true for an empty range.
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Must not run beside a journal write, whose temporary file would match as well. Backups and
// quarantined copies have other names and stay. A folder that cannot be read ends the loop
// quietly, and failed removals are ignored.
void remove_journal_temporaries(FileOps& ops, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_journal_temporary_name(it->path().filename().native())) (void)ops.remove(it->path());
  }
}

// Works as a transaction under the records lock: entries are taken out, the smaller table is
// written, and on failure the entries go back. Callers therefore see either both memory and
// journal changed or an error with the records still in place.
Status remove_recovery_records(State& state, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return {};
  auto removed = state.recovery_records.with_lock([&](auto& table) -> Status {
    std::vector<std::pair<std::string, SaveRecoveryRecord>> taken;
    for (const auto& token : tokens) {
      auto node = table.extract(token);
      // Unknown or repeated tokens yield an empty node and are skipped.
      if (!node.empty()) taken.emplace_back(token, std::move(node.mapped()));
    }
    if (auto st = persist_state_records(state, table); !st) {
      for (auto& [token, record] : taken) table.insert_or_assign(token, std::move(record));
      return st;
    }
    return {};
  });
  if (!removed) return unexpected(std::string(kRecordsUnavailable));
  return *removed;
}

// Accepts names of the shape staging_path builds for a token starting with "save-", such as
// ".a.pdf.tavrin-save-1-0.part". The backup names used when a save is completed do not match.
bool is_staging_file_name(const fs::path& path) {
  // The system reads a path up to its first NUL, so such a path would name another file.
  if (path.native().find('\0') != std::string::npos) return false;
  const std::string name = path.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return false;
  constexpr std::string_view kPart = ".part";
  return name.front() == '.' && name.find(".tavrin-save-") != std::string::npos &&
         name.size() >= kPart.size() &&
         name.compare(name.size() - kPart.size(), kPart.size(), kPart) == 0;
}

}  // namespace tavrin::native_file_dialogs
