/*
 * Exercises the bounded channel, the runtime with its task pool and its blocking pool, and the
 * registry of shared state. The runtime tests use few workers, so that a task holding a thread
 * while it waits would stall the others and show up as a timeout. Coroutines hand slow work to the
 * blocking pool with co_await and resume on the task pool. Latches and promises control when that
 * work ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "platform/ipc.hpp"
#include "platform/runtime.hpp"
#include "platform/state_registry.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;

// With room for one message the second send is refused at once, and 2 is not queued: after 1 is
// taken, the next receive times out.
TEST(BoundedChannel, SendNeverBlocksAndReportsFullOrClosed) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_EQ(tx.try_send(1), SendResult::Sent);
  EXPECT_EQ(tx.try_send(2), SendResult::Full);
  auto [status, value] = rx.recv_timeout(10ms);
  EXPECT_EQ(status, RecvStatus::Received);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(rx.recv_timeout(1ms).first, RecvStatus::Timeout);
  { auto moved = std::move(rx); }
  EXPECT_EQ(tx.try_send(3), SendResult::Closed);
}

TEST(BoundedChannel, ReceiverSeesDisconnectOnceEverySenderIsGone) {
  auto [tx, rx] = bounded_channel<int>(1);
  // The copy counts as a sender of its own, so the channel stays open until both are gone.
  auto copy = tx;
  ASSERT_EQ(copy.try_send(7), SendResult::Sent);
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv_timeout(10ms).second, 7) << "queued messages still arrive";
  // The long timeout is not used up: a disconnect is reported without waiting for it.
  EXPECT_EQ(rx.recv_timeout(1s).first, RecvStatus::Disconnected);
}

TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  Runtime runtime(1, 8);
  std::latch release(1);
  std::vector<std::future<void>> blocked;
  // These four jobs hold their threads until the latch opens.
  for (int i = 0; i < 4; ++i)
    blocked.push_back(runtime.blocking_pool().submit([&] { release.wait(); }));
  auto task = runtime.tasks().submit([] { return 42; });
  ASSERT_EQ(task.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(task.get(), 42);
  // The blocking pool grew instead of queueing the fourth behind the first.
  auto extra = runtime.blocking_pool().submit([] { return 1; });
  ASSERT_EQ(extra.wait_for(5s), std::future_status::ready);
  // Must come before the gets below, which would otherwise wait forever.
  release.count_down();
  for (auto& f : blocked) f.get();
}

// Waits on the blocking pool until `gate` opens, then answers the thread it resumed on.
Task<std::thread::id> wait_for(Runtime& runtime, std::shared_future<void> gate) {
  // Capturing by reference is fine here: `gate` is a parameter, so it lives in the coroutine frame
  // until the await is over.
  co_await runtime.blocking([&] { gate.wait(); });
  co_return std::this_thread::get_id();
}

TEST(Runtime, AwaitingTasksLeaveTheOnlyWorkerFree) {
  Runtime runtime(1, 8);
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::vector<std::future<std::thread::id>> waiting;
  for (int i = 0; i < 3; ++i) {
    auto done = std::make_shared<std::promise<std::thread::id>>();
    waiting.push_back(done->get_future());
    // Everything is passed as a parameter and nothing captured. The closure dies at the end of
    // this statement, while parameters are kept in the coroutine frame for as long as the task is
    // suspended.
    runtime.start([](Runtime& rt, std::shared_future<void> g,
                     std::shared_ptr<std::promise<std::thread::id>> out) -> Task<void> {
      out->set_value(co_await wait_for(rt, g));
    }(runtime, gate, done));
  }
  // Three tasks wait, yet the single worker still serves a fourth at once.
  auto worker = runtime.tasks().submit([] { return std::this_thread::get_id(); });
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  const auto worker_id = worker.get();
  // A wait of 0s only polls, and shows that the three tasks are still held at the gate.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  open.set_value();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(w.get(), worker_id) << "a task resumes on the task pool, not the blocking one";
  }
}

TEST(Runtime, BlockingResultsAndFailuresReachTheTask) {
  Runtime runtime(2, 4);
  auto chained = [](Runtime& rt) -> Task<int> {
    const int a = co_await rt.blocking([] { return 40; });
    co_await rt.blocking([] {});
    // The result is 40 from the first job plus 2 from the last; the job between them returns
    // nothing.
    co_return a + co_await rt.blocking([] { return 2; });
  };
  EXPECT_EQ(runtime.block_on(chained(runtime)), 42);
  auto failing = [](Runtime& rt) -> Task<std::string> {
    try {
      // The exception is thrown on a blocking thread and must come out of co_await, where the task
      // can catch it.
      co_await rt.blocking([]() -> int { throw std::runtime_error("panel gone"); });
    } catch (const std::exception& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return std::string("no failure");
  };
  EXPECT_EQ(runtime.block_on(failing(runtime)), "caught panel gone");
  // The throw comes after a suspension, so the error must be carried from the resumed task to
  // block_on.
  auto thrown = [](Runtime& rt) -> Task<void> {
    co_await rt.blocking([] {});
    throw std::logic_error("fault");
  };
  EXPECT_THROW(runtime.block_on(thrown(runtime)), std::logic_error);
}

TEST(Runtime, ATaskThatNeverRunsStillAnswersItsCall) {
  std::vector<InvokeReply> replies;
  {
    auto responder = std::make_shared<InvokeResponder>(
        [&](InvokeReply reply) { replies.push_back(std::move(reply)); });
    // The responder is moved into the frame of a task that is never started, so resolve_json does
    // not run. Destroying the frame drops the last reference, and the call is then answered with
    // an error.
    auto owner = [](std::shared_ptr<InvokeResponder> r) -> Task<void> {
      r->resolve_json("null");
      co_return;
    }(std::move(responder));
  }  // destroyed before it started
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, InvokeReply::Kind::Error);
}

TEST(Runtime, DrainWaitsForSuspendedTasks) {
  // Declared outside the block so that it outlives the runtime, whose destructor must wait for the
  // task.
  std::atomic<bool> finished{false};
  {
    Runtime runtime(1, 2);
    runtime.start([](Runtime& rt, std::atomic<bool>& flag) -> Task<void> {
      co_await rt.blocking([] { std::this_thread::sleep_for(50ms); });
      // A second suspension checks that the whole task is waited for, not just the job in
      // progress.
      co_await rt.blocking([] {});
      flag = true;
    }(runtime, finished));
  }
  EXPECT_TRUE(finished);
}

// Entries are kept by type: a second int is refused and leaves the 1 in place, while a long has
// its own slot.
TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry states;
  EXPECT_EQ(states.get<int>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*states.get<int>(), 1);
  EXPECT_TRUE(states.manage(std::make_shared<long>(3)));
}

}  // namespace
}  // namespace tavrin::platform
