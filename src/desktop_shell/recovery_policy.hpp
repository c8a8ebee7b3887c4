#pragma once
// When a view whose web process ended unasked loads its page again, and when it stops trying.
// A recovery counts only once a new document of the view opens its bridge, so that a load which
// commits a document where no page script runs is tried again; a process that ends again at once
// is not brought back in a loop, but waits for the user to try again.
#include <chrono>
#include <optional>

namespace tavrin::desktop_shell {

class RecoveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // An end this soon after the one before gives up: a page that takes its process down as it
  // runs would otherwise come back for good, many times a second.
  static constexpr Clock::duration kQuickEnd = std::chrono::seconds(10);
  // Loads of one recovery that may finish with no page script run; the engine leaves a blank
  // document now and then, and a page that never runs is not loaded for ever.
  static constexpr int kLoads = 3;

  enum class Step { None, Load, GiveUp };

  // The view's web process ended unasked at `now`.
  Step process_ended(Clock::time_point now);
  // A document of the view committed; a load of it finished (failed ones included).
  void document_committed();
  Step load_finished();
  // A document of the view opened its bridge; answers whether that ended a recovery.
  bool document_opened();
  // The user asked to try again after the policy gave up.
  Step try_again();

 private:
  enum class State { Running, Recovering, GivenUp } state_ = State::Running;
  std::optional<Clock::time_point> last_end_;
  int loads_ = 0;
  // A document committed since the recovery asked for a load: a load that ends without one
  // (cancelled by the next, or failed before it had a document) is not a blank page.
  bool committed_ = false;
};

}  // namespace tavrin::desktop_shell
