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

class JournalWriter {
 public:
  using Table = std::unordered_map<std::string, SaveRecoveryRecord>;

  JournalWriter(std::filesystem::path journal_path, FileOps& ops, const support::Clock& clock);
  // Ends the write that runs and writes what is still pending.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Hands over the table as it is now and answers the ticket of its write. Callers hold the
  // records lock, so tickets follow the table's changes.
  std::uint64_t submit(Table table);
  // Waits until a write that holds the ticket's table has ended and answers how it went; exact
  // while the caller still holds the records lock, since no later table can arrive meanwhile.
  support::Status wait(std::uint64_t ticket);
  support::Status write(Table table);
  // Whether the last write that ended succeeded; true before the first.
  bool healthy() const;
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
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  support::Status last_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first write, so a state that never saves has none
};

}  // namespace tavrin::native_file_dialogs
