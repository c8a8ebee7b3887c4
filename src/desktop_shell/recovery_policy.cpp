#include "desktop_shell/recovery_policy.hpp"

namespace tavrin::desktop_shell {

RecoveryPolicy::Step RecoveryPolicy::process_ended(Clock::time_point now) {
  const bool quick = last_end_ && now - *last_end_ < kQuickEnd;
  last_end_ = now;
  if (state_ == State::GivenUp) return Step::None;
  // Ending again before the page ran is ending at every load.
  if (state_ == State::Recovering || quick) {
    state_ = State::GivenUp;
    return Step::GiveUp;
  }
  state_ = State::Recovering;
  loads_ = 1;
  committed_ = false;
  return Step::Load;
}

void RecoveryPolicy::document_committed() {
  if (state_ == State::Recovering) committed_ = true;
}

RecoveryPolicy::Step RecoveryPolicy::load_finished() {
  if (state_ != State::Recovering || !committed_) return Step::None;
  committed_ = false;
  if (loads_ >= kLoads) {
    state_ = State::GivenUp;
    return Step::GiveUp;
  }
  ++loads_;
  return Step::Load;
}

bool RecoveryPolicy::document_opened() {
  if (state_ == State::Running) return false;
  state_ = State::Running;
  loads_ = 0;
  committed_ = false;
  return true;
}

RecoveryPolicy::Step RecoveryPolicy::try_again() {
  if (state_ != State::GivenUp) return Step::None;
  state_ = State::Recovering;
  loads_ = 1;
  committed_ = false;
  // The user's try starts afresh: only an end before its page runs gives up again at once.
  last_end_.reset();
  return Step::Load;
}

}  // namespace tavrin::desktop_shell
