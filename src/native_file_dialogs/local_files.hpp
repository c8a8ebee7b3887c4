#pragma once
// The operations behind the commands, shared by the files of this folder and by its tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "native_file_dialogs/native_file_dialogs.hpp"
#include "platform/dialogs.hpp"

namespace tavrin::native_file_dialogs {

using support::Expected;
using support::Status;
using support::unexpected;
namespace fs = std::filesystem;

__extension__ typedef unsigned __int128 u128;

inline constexpr std::uint64_t kReadAuthorizationTtlMs = 300'000;
inline constexpr std::uint64_t kSaveIdleLimitMs = 1'800'000;
inline constexpr std::size_t kMaxSaveChunkBytes = 524'288;
inline constexpr std::size_t kSuggestedNameMaxChars = 180;
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr int kStagingAttempts = 10;
inline constexpr const char* kJournalName = "native-save-recovery.json";
inline constexpr const char* kFallbackName = "Tavrin-export";

inline constexpr const char* kAuthorizationsUnavailable = "本地文件授权状态不可用。";
inline constexpr const char* kSessionsUnavailable = "本地保存状态不可用。";
inline constexpr const char* kRecordsUnavailable = "本地保存恢复状态不可用。";

// ---- clocks and tokens ----
std::uint64_t now_millis(const support::Clock& clock);
u128 now_nanos(const support::Clock& clock);
std::string hex(u128 value);
std::string next_token(State& state, const std::string& prefix);

// ---- picking and inspection ----
struct InspectedLocalFile {
  fs::path path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t last_modified_millis = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct SelectedLocalFile {
  std::string token;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t last_modified_millis = 0;
};

// Seconds and nanoseconds since the epoch in milliseconds: 0 before 1970, saturating.
std::uint64_t modified_millis(std::int64_t seconds, std::int64_t nanos);
// The extension (what follows the last component's last ".", when that is not its first byte)
// is "pdf" in any ASCII letter case.
bool has_pdf_extension(const fs::path& path);
// The same test on a bare file name.
bool has_pdf_name(std::string_view name);
bool has_hidden_component(const fs::path& path);
// Component by component, bytes unsigned.
bool path_less(const fs::path& a, const fs::path& b);

Expected<fs::path> file_path_to_path_buf(const platform::ChosenLocation& location);
std::vector<fs::path> collect_folder_pdfs(const fs::path& folder, std::uint64_t limit);
Expected<InspectedLocalFile> inspect_local_pdf(fs::path path);
Task<Expected<std::vector<fs::path>>> pick_local_pdf_paths(App& app, std::string kind,
                                                           std::uint64_t limit);

// ---- read authorisations ----
Expected<std::vector<SelectedLocalFile>> authorize_inspected_files(
    State& state, std::vector<InspectedLocalFile> files, std::uint64_t now);
Expected<SelectedLocalFile> authorize_file(State& state, fs::path path);
Expected<AuthorizedFile> take_authorized_file(State& state, const std::string& token,
                                              std::uint64_t now);
void prune_expired_authorizations(std::unordered_map<std::string, AuthorizedFile>& table,
                                  std::uint64_t now);

struct NativeSelectionIssue {
  std::string file_name;
  std::uint64_t actual_bytes = 0;
  std::uint64_t limit_bytes = 0;
};
struct NativePdfSelectionResult {
  std::vector<SelectedLocalFile> files;
  std::optional<NativeSelectionIssue> issue;
};
Expected<NativePdfSelectionResult> prepare_native_pdf_selection(State& state,
                                                                std::vector<fs::path> paths,
                                                                std::uint64_t max_file_bytes,
                                                                std::uint64_t now);
std::string selected_files_json(const std::vector<SelectedLocalFile>& files);
std::string selection_result_json(const NativePdfSelectionResult& result);

// The blocking part of a read: check the file and read it through one descriptor.
Expected<std::string> read_authorized_file(const AuthorizedFile& file);

// ---- save sessions ----
std::string sanitize_suggested_name(std::string_view name);
// The target's name for hidden names beside it: its last component, or the fallback.
std::string target_name_for_hidden_files(const fs::path& target);
// "." + name + suffix, with the name cut at a character boundary so the whole fits a file name.
std::string hidden_name(const std::string& name, const std::string& suffix);
fs::path staging_path(const fs::path& target, const std::string& token, int attempt);
Expected<SaveSession> create_tracked_save_session(State& state, const fs::path& target,
                                                  const std::string& token, std::uint64_t now);
Status prune_inactive_save_sessions(State& state, std::uint64_t now);
// Deletes a staging file; true once it is gone, also when it was gone before. A save whose file
// stays keeps its recovery record, so that the next start deletes the file.
bool remove_staging_file(FileOps& ops, const fs::path& path);
// Closes the session's file and deletes it, answering as remove_staging_file.
bool cleanup_save_session_file(State& state, SaveSession session);
Status finalize_save_session(FileOps& ops, const support::Clock& clock, SaveSession session);

// ---- recovery journal ----
struct SaveRecoveryJournal {
  std::vector<SaveRecoveryRecord> sessions;
};
Expected<SaveRecoveryJournal> read_recovery_journal(std::string_view text);
Expected<std::string> encode_recovery_journal(
    const std::unordered_map<std::string, SaveRecoveryRecord>& table);
// Moves a journal that does not parse aside, beside it as "<name>.invalid-<stamp>", where it
// stays for diagnosis, and says so on standard error. Answers why it could not.
std::error_code quarantine_journal(FileOps& ops, const support::Clock& clock,
                                   const fs::path& journal_path, const std::string& fault);
// With `invalid`, the journal on disk is one that did not parse and is still to be moved aside:
// the write moves it aside before it replaces it, and marks it so.
Status persist_recovery_records_to_path(
    FileOps& ops, const support::Clock& clock, const fs::path& journal_path,
    const std::unordered_map<std::string, SaveRecoveryRecord>& table,
    InvalidJournal* invalid = nullptr);
Status replace_journal_file(FileOps& ops, const support::Clock& clock, const fs::path& temporary,
                            const fs::path& journal_path);
Status remove_recovery_records(State& state, const std::vector<std::string>& tokens);
// Writes the journal of `state` from `table`, when the state has a journal path, and waits for
// the write. Called with the records lock held.
Status persist_state_records(State& state,
                             const std::unordered_map<std::string, SaveRecoveryRecord>& table);
// The same for a change of activity times only. While the journal is healthy the write is handed
// over without waiting and answered, for the session's next call to confirm; otherwise it is
// waited for, and the answer holds no write. Called with the records lock held.
Expected<JournalWriter::Pending> persist_activity_times(
    State& state, const std::unordered_map<std::string, SaveRecoveryRecord>& table);
// Waits for the journal write of the session's last chunk, if nothing has yet. When that write
// failed, the record of `token` gets its previous activity time back and the failure is the
// answer. Takes the records lock; the caller may hold the session lock.
Status confirm_activity(State& state, const std::string& token, SaveSession& session);
// A temporary journal file's name: "." + the journal's name + ".tmp-" + a lowercase hex stamp.
bool is_journal_temporary_name(std::string_view name);
// Deletes the temporary journal files a crash in the middle of a write left in `folder`.
void remove_journal_temporaries(FileOps& ops, const fs::path& folder);
// Whether a file name is one that a save session gives its staging file; never for a path that
// holds a NUL byte.
bool is_staging_file_name(const fs::path& path);

}  // namespace tavrin::native_file_dialogs
