#pragma once
// Local files: picking PDF files behind one-time read tokens, reading them, and streamed saves
// under a recovery journal. The eight page commands and the long-lived state they borrow.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_file_dialogs/file_ops.hpp"
#include "native_file_dialogs/journal_writer.hpp"
#include "platform/app.hpp"
#include "platform/ipc.hpp"
#include "support/clock.hpp"
#include "support/expected.hpp"
#include "support/guarded.hpp"

namespace tavrin::native_file_dialogs {

// A picked file that the page may read once through its token.
struct AuthorizedFile {
  std::filesystem::path path;  // canonical
  std::uint64_t size = 0;
  std::uint64_t last_modified_millis = 0;
  std::uint64_t expires_at_millis = 0;
  // The file's identity at inspection, so that a read can tell it is still the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The journal write of a session's last accepted chunk, which nothing has waited for yet, and
// the record's activity time before that chunk, which a failed write gives back.
struct UnconfirmedActivity {
  JournalWriter::Pending write;
  std::uint64_t previous_activity_millis = 0;
};

// One open save: chunks go into the hidden staging file beside the target.
struct SaveSession {
  std::filesystem::path target_path;
  std::filesystem::path temporary_path;
  std::uint64_t created_at_millis = 0;
  std::uint64_t last_activity_millis = 0;
  UniqueFd file;
  std::uint64_t written = 0;  // bytes in the staging file, so a failed chunk can be taken back
  std::optional<UnconfirmedActivity> unconfirmed;
};

struct SaveRecoveryRecord {
  std::string token;
  std::string temporaryPath;
  std::uint64_t createdAtMillis = 0;
  std::uint64_t lastActivityMillis = 0;

  bool operator==(const SaveRecoveryRecord&) const = default;
};

template <class V>
using TokenTable = support::Guarded<std::unordered_map<std::string, V>>;

// What tests replace; production keeps the defaults.
struct StateOptions {
  const support::Clock* clock = nullptr;  // the system clock when null
  std::shared_ptr<FileOps> ops;           // the real operations when null
};

class NativeFileDialogState {
 public:
  explicit NativeFileDialogState(std::optional<std::filesystem::path> journal_path,
                                 StateOptions options = {});
  ~NativeFileDialogState();

  // Builds the state at start-up in the application data folder: reads the recovery journal,
  // deletes the staging files a crash left behind and writes the journal again, or keeps it as it
  // was when it cannot be written.
  static support::Expected<std::shared_ptr<NativeFileDialogState>> initialize(platform::App& app);
  static support::Expected<std::shared_ptr<NativeFileDialogState>> initialize_in(
      const std::filesystem::path& data_folder, StateOptions options = {});

  const std::optional<std::filesystem::path> journal_path;
  TokenTable<AuthorizedFile> authorized_files;
  TokenTable<SaveSession> save_sessions;
  TokenTable<SaveRecoveryRecord> recovery_records;
  std::atomic<std::uint64_t> token_counter{0};

  const support::Clock& clock() const { return *clock_; }
  FileOps& ops() const { return *ops_; }
  // The writer of the journal at `journal_path`; none without a journal path.
  JournalWriter* journal_writer() const { return journal_writer_.get(); }

 private:
  const support::Clock* clock_;
  std::shared_ptr<FileOps> ops_;
  std::unique_ptr<JournalWriter> journal_writer_;  // last: it writes through the two above
};

using platform::App;
using platform::InvokeReply;
using platform::Task;
using State = NativeFileDialogState;

// Commands. Task ones are coroutines on the run time that await panels and file work on the
// blocking pool; main ones answer at once on the main thread.
Task<InvokeReply> select_local_pdfs(App& app, State& state, std::string selection_kind,
                                    std::uint64_t max_files);
Task<InvokeReply> select_local_pdfs_v2(App& app, State& state, std::string selection_kind,
                                       std::uint64_t max_files, std::uint64_t max_file_bytes);
Task<InvokeReply> read_selected_local_file(App& app, State& state, std::string token);
InvokeReply release_selected_local_files(State& state, const std::vector<std::string>& tokens);
Task<InvokeReply> begin_native_save(App& app, State& state, std::string suggested_name);
InvokeReply append_native_save_chunk(State& state, const std::string& token,
                                     const std::string& chunk_base64);
Task<InvokeReply> complete_native_save(App& app, State& state, std::string token);
InvokeReply cancel_native_save(State& state, const std::string& token);

}  // namespace tavrin::native_file_dialogs
