#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native_file_dialogs/local_files.hpp"
#include "support/json_writer.hpp"

namespace tavrin::native_file_dialogs {

bool remove_staging_file(FileOps& ops, const fs::path& path) {
  const std::error_code failed = ops.remove(path);
  return !failed || failed == std::errc::no_such_file_or_directory;
}

bool cleanup_save_session_file(State& state, SaveSession session) {
  session.file.reset();
  return remove_staging_file(state.ops(), session.temporary_path);
}

namespace {

// Anything at the path, a dangling link included.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether a record without a session still names a staging file on disk: one that a failed
// completion could not delete, or one a completion in progress is moving into place. Either way
// the record stays until the file is gone, so that a start deletes what is left.
bool recorded_staging_file_stays(State& state, const std::string& token) {
  std::optional<fs::path> staging;
  (void)state.recovery_records.with_lock([&](auto& table) {
    if (auto it = table.find(token); it != table.end()) staging = it->second.temporaryPath;
  });
  return staging && name_taken(*staging);
}

// Why a file could not be created in `folder`, as its creation would tell: the folder is
// missing, is no folder, or may not be written.
std::error_code folder_refuses_files(const fs::path& folder) {
  const fs::path at = folder.empty() ? fs::path(".") : folder;
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_os_error();
  return {};
}

}  // namespace

Expected<SaveSession> create_tracked_save_session(State& state, const fs::path& target,
                                                  const std::string& token, std::uint64_t now) {
  if (target.relative_path().empty()) return unexpected(std::string("无法确定保存目录。"));
  // The folder is looked at before the record is written, so that a save into a folder that
  // cannot take its staging file answers that, whatever the journal would have said.
  if (auto ec = folder_refuses_files(target.parent_path())) {
    return unexpected("无法创建临时保存文件：" + os_error_text(ec));
  }
  // The record reaches the journal before its staging file exists, so a crash at any moment
  // leaves no staging file that the next start does not know of.
  const auto record = [&](const fs::path& temporary) -> Status {
    auto recorded = state.recovery_records.with_lock([&](auto& table) -> Status {
      table.insert_or_assign(token, SaveRecoveryRecord{token, temporary.string(), now, now});
      if (auto st = persist_state_records(state, table); !st) {
        table.erase(token);
        return st;
      }
      return {};
    });
    if (!recorded) return unexpected(std::string(kRecordsUnavailable));
    return *recorded;
  };
  bool recorded = false;
  const auto fail = [&](std::string text) -> Expected<SaveSession> {
    if (recorded) (void)remove_recovery_records(state, {token});
    return unexpected(std::move(text));
  };
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    fs::path temporary = staging_path(target, token, attempt);
    if (name_taken(temporary)) continue;
    if (auto st = record(temporary); !st) return fail(std::move(st).error());
    recorded = true;
    UniqueFd file;
    const std::error_code failed = state.ops().create_new(temporary, file);
    if (failed == std::errc::file_exists) continue;  // taken since the look
    if (failed) return fail("无法创建临时保存文件：" + os_error_text(failed));
    SaveSession session;
    session.target_path = target;
    session.temporary_path = std::move(temporary);
    session.created_at_millis = now;
    session.last_activity_millis = now;
    session.file = std::move(file);
    return session;
  }
  return fail("无法创建唯一的临时保存文件。");
}

Status prune_inactive_save_sessions(State& state, std::uint64_t now) {
  std::vector<std::string> tokens;
  std::vector<SaveSession> idle;
  auto pruned = state.save_sessions.with_lock([&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      const auto& s = it->second;
      const std::uint64_t later = std::max(s.created_at_millis, s.last_activity_millis);
      const std::uint64_t idle_for = now > later ? now - later : 0;
      if (idle_for >= kSaveIdleLimitMs) {
        tokens.push_back(it->first);
        idle.push_back(std::move(it->second));
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  });
  if (!pruned) return unexpected(std::string(kSessionsUnavailable));
  std::vector<std::string> cleared;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (cleanup_save_session_file(state, std::move(idle[i]))) cleared.push_back(tokens[i]);
  }
  return remove_recovery_records(state, cleared);
}

Task<InvokeReply> begin_native_save(App& app, State& state, std::string suggested_name) {
  const std::uint64_t now = now_millis(state.clock());
  if (auto st = prune_inactive_save_sessions(state, now); !st) {
    co_return InvokeReply::error(st.error());
  }
  const std::string proposed = sanitize_suggested_name(suggested_name);
  std::optional<platform::ChosenLocation> chosen;
  try {
    chosen = co_await app.runtime().blocking([&] {
      auto dialogs = app.state<platform::Dialogs>();
      if (!dialogs) throw std::runtime_error("native dialogs are not available");
      auto answer = dialogs->pick_save_target({proposed});
      if (!answer) throw std::runtime_error(answer.error());
      return std::move(*answer);
    });
  } catch (const std::exception& e) {
    co_return InvokeReply::error(std::string("打开保存对话框失败：") + e.what());
  }
  if (!chosen) co_return InvokeReply::json("null");
  auto target = file_path_to_path_buf(*chosen);
  if (!target) co_return InvokeReply::error(std::move(target).error());

  std::string token = next_token(state, "save");
  auto session = create_tracked_save_session(state, *target, token, now);
  if (!session) co_return InvokeReply::error(std::move(session).error());
  auto inserted = state.save_sessions.with_lock(
      [&](auto& table) { table.insert_or_assign(token, std::move(*session)); });
  if (!inserted) {
    if (cleanup_save_session_file(state, std::move(*session)))
      (void)remove_recovery_records(state, {token});
    co_return InvokeReply::error(kSessionsUnavailable);
  }
  co_return InvokeReply::json(support::to_compact_json(support::OrderedJson(token)));
}

InvokeReply cancel_native_save(State& state, const std::string& token) {
  if (auto st = prune_inactive_save_sessions(state, now_millis(state.clock())); !st) {
    return InvokeReply::error(st.error());
  }
  auto removed = state.save_sessions.with_lock([&](auto& table) -> std::optional<SaveSession> {
    auto node = table.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!removed) return InvokeReply::error(kSessionsUnavailable);
  Status last_chunk;
  bool gone = true;
  if (*removed) {
    last_chunk = confirm_activity(state, token, **removed);
    gone = cleanup_save_session_file(state, std::move(**removed));
  } else {
    gone = !recorded_staging_file_stays(state, token);
  }
  if (gone) {
    if (auto st = remove_recovery_records(state, {token}); !st) {
      return InvokeReply::error(st.error());
    }
  }
  // The save is gone all the same; the page still learns that its last chunk's write failed.
  if (!last_chunk) return InvokeReply::error(last_chunk.error());
  return InvokeReply::json("null");
}

}  // namespace tavrin::native_file_dialogs
