#pragma once
// Writes the recovery journal on a thread of its own, so that no command thread pays for the
// write and its flushes. Writes land in the order the table changed: each one writes the newest
// table handed over, so tables that arrive while a write runs fold into the next one.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "native_file_dialogs/file_ops.hpp"
#include "support/clock.hpp"
#include "support/expected.hpp"

namespace tavrin::native_file_dialogs {

struct SaveRecoveryRecord;

// A journal that did not parse and that start-up could not move aside (a read-only or full data
// folder): no write may replace it before it has been moved aside.
struct InvalidJournal {
  std::string fault;  // why it did not parse
  bool moved_aside = false;
};

class JournalWriter {
 public:
  using Table = std::unordered_map<std::string, SaveRecoveryRecord>;
  // How one write went, shared by every table folded into it; set once the write has ended.
  struct Outcome;
  using Pending = std::shared_ptr<const Outcome>;

  JournalWriter(std::filesystem::path journal_path, FileOps& ops, const support::Clock& clock);
  // Ends the write that runs and writes what is still pending.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Hands over the table as it is now and answers the write that will hold it. Callers hold the
  // records lock, so writes follow the table's changes.
  Pending submit(Table table);
  // Waits until that write has ended and answers how it went.
  support::Status wait(const Pending& write);
  support::Status write(Table table);
  // Whether the last write that ended succeeded; true before the first.
  bool healthy() const;
  // The journal on disk did not parse and is still where it was: the next write moves it aside
  // first. Called before the first write.
  void keep_invalid_journal(std::string fault);
  // Waits until every table handed over so far is written.
  void settle();

 private:
  void run();

  const std::filesystem::path journal_path_;
  FileOps& ops_;
  const support::Clock& clock_;

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::unique_ptr<Table> pending_;
  std::shared_ptr<Outcome> pending_outcome_;  // the write that `pending_` goes into
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  bool healthy_ = true;
  bool stopping_ = false;
  std::optional<InvalidJournal> invalid_;
  std::thread thread_;  // started by the first write, so a state that never saves has none
};

struct JournalWriter::Outcome {
  bool ended = false;  // guarded by the writer's mutex
  support::Status status;
};

}  // namespace tavrin::native_file_dialogs
