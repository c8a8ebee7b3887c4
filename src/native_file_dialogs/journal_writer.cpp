/*
 * Callers put their newest table into a single slot under one mutex; a thread takes it out,
 * persists it with the mutex released and publishes the result. Submitting only fills the slot and
 * returns an outcome, which waiting watches until the thread marks it ended.
 */
#include "native_file_dialogs/journal_writer.hpp"

#include "native_file_dialogs/local_files.hpp"
#include "platform/runtime.hpp"

namespace tavrin::native_file_dialogs {

JournalWriter::JournalWriter(fs::path journal_path, FileOps& ops, const support::Clock& clock)
    : journal_path_(std::move(journal_path)), ops_(ops), clock_(clock) {}

JournalWriter::~JournalWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

JournalWriter::Pending JournalWriter::submit(Table table) {
  Pending write;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::make_unique<Table>(std::move(table));
    // If tables 2 and 3 arrive while 1 is being written, 3 replaces 2 in the slot and both share
    // this outcome.
    if (!pending_outcome_) pending_outcome_ = std::make_shared<Outcome>();
    write = pending_outcome_;
    ++submitted_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  work_.notify_one();
  return write;
}

Status JournalWriter::wait(const Pending& write) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return write->ended; });
  return write->status;
}

Status JournalWriter::write(Table table) { return wait(submit(std::move(table))); }

bool JournalWriter::healthy() const {
  std::lock_guard lock(mutex_);
  return healthy_;
}

void JournalWriter::keep_invalid_journal(std::string fault) {
  std::lock_guard lock(mutex_);
  invalid_ = InvalidJournal{std::move(fault)};
}

void JournalWriter::settle() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return finished_ >= submitted_; });
}

void JournalWriter::run() {
  platform::set_current_thread_name("tavrin-journal");
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, with everything written
    const std::unique_ptr<Table> table = std::move(pending_);
    const std::shared_ptr<Outcome> outcome = std::move(pending_outcome_);
    // Read together with the table: if this is 3 and a fourth table arrives during the write,
    // finished_ becomes 3 and settle still waits.
    const std::uint64_t submitted = submitted_;
    std::optional<InvalidJournal> invalid = std::move(invalid_);
    // A moved-from optional still holds a value, so without the reset the next write would see an
    // emptied fault.
    invalid_.reset();
    lock.unlock();
    Status written;
    // An exception escaping the thread would terminate the process; as a status it reaches the
    // waiters.
    try {
      written = persist_recovery_records_to_path(ops_, clock_, journal_path_, *table,
                                                 invalid ? &*invalid : nullptr);
    } catch (const std::exception& e) {
      written = unexpected("无法写入本地保存恢复日志：" + std::string(e.what()));
    }
    lock.lock();
    // Still not moved aside, so the next write has to try again.
    if (invalid && !invalid->moved_aside) invalid_ = std::move(invalid);
    finished_ = submitted;
    healthy_ = written.has_value();
    outcome->status = std::move(written);
    outcome->ended = true;
    ended_.notify_all();
  }
}

}  // namespace tavrin::native_file_dialogs
