/*
 * Builds the state that the dialog code shares and makes the tokens that name its saves. A token
 * joins a prefix, the clock's nanoseconds and the state's running counter, both numbers in hex.
 */
#include <chrono>

#include "native_file_dialogs/local_files.hpp"

namespace tavrin::native_file_dialogs {

NativeFileDialogState::NativeFileDialogState(std::optional<fs::path> journal, StateOptions options)
    : journal_path(std::move(journal)),
      clock_(options.clock ? options.clock : &support::system_clocks()),
      ops_(options.ops ? std::move(options.ops) : real_file_ops()) {
  // The body runs once ops_ and clock_ are set, as the writer needs both; without a journal path
  // there is no writer.
  if (journal_path)
    journal_writer_ = std::make_unique<JournalWriter>(*journal_path, *ops_, *clock_);
}

NativeFileDialogState::~NativeFileDialogState() = default;

std::uint64_t now_millis(const support::Clock& clock) {
  return support::unix_millis_or_zero(clock);
}

u128 now_nanos(const support::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  // A time before 1970 answers 0, since a negative count would wrap in the unsigned cast below.
  if (seconds.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  return static_cast<u128>(seconds.count()) * 1'000'000'000u + static_cast<u128>(nanos);
}

std::string hex(u128 value) {
  if (value == 0) return "0";
  std::string out;
  // Takes the lowest digit first and puts each in front: 31 gives "f", then "1f".
  while (value != 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
    value >>= 4;
  }
  return out;
}

std::string next_token(State& state, const std::string& prefix) {
  // The counter first, then the clock: the counter alone keeps tokens apart.
  const std::uint64_t counter = state.token_counter.fetch_add(1);
  const u128 nanos = now_nanos(state.clock());
  return prefix + "-" + hex(nanos) + "-" + hex(counter);
}

}  // namespace tavrin::native_file_dialogs
