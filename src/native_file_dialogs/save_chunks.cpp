#include <sys/stat.h>

#include <cstdio>

#include "native_file_dialogs/local_files.hpp"
#include "support/base64.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace {
constexpr const char* kSessionGone = "本地保存会话已失效。";

// A chunk that is not accepted leaves the staging file as it was before it.
struct ChunkOutcome {
  Status status;
  bool drop_session = false;  // the chunk could not be taken back: the save cannot go on
};
}  // namespace

InvokeReply append_native_save_chunk(State& state, const std::string& token,
                                     const std::string& chunk_base64) {
  const std::uint64_t now = now_millis(state.clock());
  if (auto st = prune_inactive_save_sessions(state, now); !st) {
    return InvokeReply::error(st.error());
  }
  const auto chunk = support::base64_decode(chunk_base64);
  if (!chunk) return InvokeReply::error("保存数据块格式无效。");
  if (chunk->size() > kMaxSaveChunkBytes) return InvokeReply::error("保存数据块超出大小限制。");

  FileOps& ops = state.ops();
  std::optional<SaveSession> dropped;
  // The session lock is kept over the record's update, so that a completion cannot take the
  // session while a chunk that may still be taken back is in its file. Sessions before records,
  // the one order both are ever taken in.
  auto outcome = state.save_sessions.with_lock([&](auto& sessions) -> ChunkOutcome {
    auto it = sessions.find(token);
    if (it == sessions.end()) return {unexpected(std::string(kSessionGone))};
    SaveSession& session = it->second;
    // The previous chunk's journal write, if it failed, is this call's answer: the page learns
    // of it before anything more goes into the file.
    if (auto st = confirm_activity(state, token, session); !st) return {std::move(st)};
    const std::uint64_t before = session.written;
    const std::uint64_t previous_activity = session.last_activity_millis;
    const auto roll_back = [&](Status failure) -> ChunkOutcome {
      if (ops.truncate(session.file.get(), before)) {
        dropped = std::move(session);
        sessions.erase(it);
        return {std::move(failure), true};
      }
      session.written = before;
      session.last_activity_millis = previous_activity;
      return {std::move(failure)};
    };
    if (auto ec = ops.write_all(session.file.get(), chunk->data(), chunk->size())) {
      return roll_back(unexpected("写入保存文件失败：" + os_error_text(ec)));
    }
    session.written += chunk->size();
    session.last_activity_millis = now;

    auto recorded = state.recovery_records.with_lock([&](auto& records) -> Status {
      auto rec = records.find(token);
      if (rec == records.end()) return unexpected(std::string("本地保存恢复记录已失效。"));
      const SaveRecoveryRecord copy = rec->second;
      rec->second.lastActivityMillis = now;
      auto handed = persist_activity_times(state, records);
      if (!handed) {
        rec->second = copy;
        return unexpected(std::move(handed).error());
      }
      if (*handed) session.unconfirmed = UnconfirmedActivity{*handed, copy.lastActivityMillis};
      return {};
    });
    if (!recorded) return roll_back(unexpected(std::string(kRecordsUnavailable)));
    if (!*recorded) return roll_back(std::move(*recorded));
    return {};
  });
  if (!outcome) return InvokeReply::error(kSessionsUnavailable);
  if (outcome->drop_session && dropped) {
    if (cleanup_save_session_file(state, std::move(*dropped)))
      (void)remove_recovery_records(state, {token});
  }
  if (!outcome->status) return InvokeReply::error(outcome->status.error());
  return InvokeReply::json("null");
}

Status finalize_save_session(FileOps& ops, const support::Clock& clock, SaveSession session) {
  const fs::path& temporary = session.temporary_path;
  const fs::path& target = session.target_path;
  // The user chose to replace the file's content, not who may read it: a private file stays
  // private. Set before the flush, so the bits are as durable as the data.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (auto ec = ops.set_permissions(session.file.get(), old.st_mode & 0777)) {
      session.file.reset();
      return unexpected("无法完成文件保存：" + os_error_text(ec));
    }
  }
  if (auto ec = ops.full_flush(session.file.get())) {
    session.file.reset();
    return unexpected("刷新保存文件失败：" + os_error_text(ec));
  }
  session.file.reset();
  const auto error_a = ops.rename(temporary, target);
  if (!error_a) {
    (void)ops.sync_folder(target.parent_path());
    return {};
  }
  // Only a file is ever moved aside; a folder or anything else at the target stays untouched.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)ops.remove(temporary);
    return unexpected("无法完成文件保存：" + os_error_text(error_a));
  }
  const fs::path backup =
      target.parent_path() /
      hidden_name(target_name_for_hidden_files(target), ".tavrin-backup-" + hex(now_nanos(clock)));
  if (auto error_b = ops.rename(target, backup)) {
    return unexpected("无法准备替换已有文件：" + os_error_text(error_b));
  }
  if (auto error_c = ops.rename(temporary, target)) {
    (void)ops.rename(backup, target);
    (void)ops.remove(temporary);
    return unexpected("无法完成文件保存：" + os_error_text(error_c));
  }
  (void)ops.remove(backup);
  (void)ops.sync_folder(target.parent_path());
  return {};
}

Task<InvokeReply> complete_native_save(App& app, State& state, std::string token) {
  if (auto st = prune_inactive_save_sessions(state, now_millis(state.clock())); !st) {
    co_return InvokeReply::error(st.error());
  }
  auto removed = state.save_sessions.with_lock([&](auto& table) -> std::optional<SaveSession> {
    auto node = table.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!removed) co_return InvokeReply::error(kSessionsUnavailable);
  if (!*removed) co_return InvokeReply::error(kSessionGone);
  const fs::path temporary = (*removed)->temporary_path;
  Status finalized;
  try {
    finalized = co_await app.runtime().blocking([&] {
      // A failed journal write of the last chunk fails the save as that chunk would have.
      if (auto st = confirm_activity(state, token, **removed); !st) {
        (*removed)->file.reset();
        return st;
      }
      return finalize_save_session(state.ops(), state.clock(), std::move(**removed));
    });
  } catch (const std::exception& e) {
    // The staging file and its record stay; the next start removes the file.
    co_return InvokeReply::error(std::string("完成本地保存任务失败：") + e.what());
  }
  // A staging file that could not be deleted (its folder turned read-only, say) keeps its
  // record, so that a later start deletes it.
  const bool gone = finalized || remove_staging_file(state.ops(), temporary);
  if (gone) {
    if (auto st = remove_recovery_records(state, {token}); !st) {
      std::fprintf(stderr, "[Tavrin Desktop] failed to clear completed save recovery record: %s\n",
                   st.error().c_str());
    }
  }
  if (!finalized) co_return InvokeReply::error(finalized.error());
  co_return InvokeReply::json("null");
}

}  // namespace tavrin::native_file_dialogs
