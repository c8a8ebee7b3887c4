#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "platform/runtime.hpp"
#include "platform/state_registry.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;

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
  auto copy = tx;
  ASSERT_EQ(copy.try_send(7), SendResult::Sent);
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv_timeout(10ms).second, 7) << "queued messages still arrive";
  EXPECT_EQ(rx.recv_timeout(1s).first, RecvStatus::Disconnected);
}

TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  Runtime runtime(1, 8);
  std::latch release(1);
  std::vector<std::future<void>> blocked;
  for (int i = 0; i < 4; ++i) blocked.push_back(runtime.run_blocking([&] { release.wait(); }));
  auto task = runtime.tasks().submit([] { return 42; });
  ASSERT_EQ(task.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(task.get(), 42);
  // The blocking pool grew instead of queueing the fourth behind the first.
  auto extra = runtime.run_blocking([] { return 1; });
  ASSERT_EQ(extra.wait_for(5s), std::future_status::ready);
  release.count_down();
  for (auto& f : blocked) f.get();
}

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
