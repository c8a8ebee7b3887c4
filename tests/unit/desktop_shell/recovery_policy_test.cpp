/*
 * Plays short histories of a view through a policy and compares its answers, one word for each
 * event. A process end or a user's retry can ask for a load, and later commits, finishes and
 * bridge openings decide whether that load counts as a recovery, needs another load or leads to
 * giving up. The policy keeps state between calls, so the order of the events is what each case
 * tests. Times are made up from whole seconds and no test waits.
 */
#include "desktop_shell/recovery_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::desktop_shell {
namespace {

using namespace std::chrono_literals;
using Step = RecoveryPolicy::Step;

// One thing that happens to a view: its process ends (at a second), a document commits, a load
// finishes, a document opens its bridge, the user tries again.
struct Event {
  enum Kind { End, Committed, Finished, Open, Retry } kind;
  // Read for End alone; the other calls on the policy take no time.
  int second = 0;
};

// What the policy answers to each: "load", "give up", "none"; an opened document "recovered"
// when it ends a recovery.
std::string answer(RecoveryPolicy& policy, const Event& event) {
  auto text = [](Step step) {
    return step == Step::Load ? "load" : step == Step::GiveUp ? "give up" : "none";
  };
  // Counted from the clock's epoch, so the seconds in the table are exact and the real time plays
  // no part.
  const auto at = RecoveryPolicy::Clock::time_point{} + std::chrono::seconds(event.second);
  switch (event.kind) {
    case Event::End:
      return text(policy.process_ended(at));
    case Event::Committed:
      policy.document_committed();
      // This call has no answer, and the dash keeps the answers in step with the events.
      return "-";
    case Event::Finished:
      return text(policy.load_finished());
    case Event::Open:
      return policy.document_opened() ? "recovered" : "none";
    case Event::Retry:
      return text(policy.try_again());
  }
  return "?";
}

TEST(RecoveryPolicy, LoadsAgainUntilThePageRunsAndStopsWhereItWouldLoop) {
  // The plain `end` falls at second 100, and the times given to `end_at` are on the same scale.
  const Event end{Event::End, 100}, committed{Event::Committed}, finished{Event::Finished},
      open{Event::Open}, retry{Event::Retry};
  auto end_at = [](int second) { return Event{Event::End, second}; };
  // Three loads are allowed without a running page: one for the end and two after documents that
  // finished without opening a bridge; the third such finish gives up. After a recovery the gap is
  // measured between ends: 109 is 9 seconds after 100 and gives up, 110 is 10 seconds and loads. A
  // successful retry clears that history, so an end at 105 loads although the last one was at 101.
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> answers;
  } cases[] = {
      {"a page that runs again has recovered",
       {end, committed, open, finished},
       {"load", "-", "recovered", "none"}},
      {"a document without page script is loaded again, then the page runs",
       {end, committed, finished, committed, open, finished},
       {"load", "-", "load", "-", "recovered", "none"}},
      {"a page that never runs gives up after its loads",
       {end, committed, finished, committed, finished, committed, finished},
       {"load", "-", "load", "-", "load", "-", "give up"}},
      {"a load that ends without a document (cancelled, failed early) does not count",
       {end, finished, finished, committed, open},
       {"load", "none", "none", "-", "recovered"}},
      {"an end before the page ran again gives up",
       {end, committed, end_at(160)},
       {"load", "-", "give up"}},
      {"an end soon after the page came back gives up",
       {end, committed, open, end_at(109)},
       {"load", "-", "recovered", "give up"}},
      {"an end long after the page came back loads it again",
       {end, committed, open, end_at(110), committed, open},
       {"load", "-", "recovered", "load", "-", "recovered"}},
      {"given up, further ends wait for the user",
       {end, end_at(101), end_at(200), committed, finished},
       {"load", "give up", "none", "-", "none"}},
      {"the user's try loads again, and the page runs",
       {end, end_at(101), retry, committed, open},
       {"load", "give up", "load", "-", "recovered"}},
      {"the user's try that ends again before it runs gives up again",
       {end, end_at(101), retry, committed, end_at(102)},
       {"load", "give up", "load", "-", "give up"}},
      {"after the user's try runs, a later end loads again whatever came before",
       {end, end_at(101), retry, committed, open, end_at(105)},
       {"load", "give up", "load", "-", "recovered", "load"}},
      {"a page that came back some other way ends the wait, and no try follows",
       {end, end_at(101), committed, open, retry},
       {"load", "give up", "-", "recovered", "none"}},
      {"a running page's loads and documents ask for nothing",
       {committed, open, finished, retry},
       {"-", "none", "none", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new policy for each case, so no count or time leaks from one history into the next.
    RecoveryPolicy policy;
    std::vector<std::string> got;
    for (const auto& e : c.events) got.push_back(answer(policy, e));
    EXPECT_EQ(got, c.answers);
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell
