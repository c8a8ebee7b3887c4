/*
 * Checks values that can be reached only through a callback run under a lock. An exception in a
 * section that may write marks the value as poisoned, after which normal access returns an empty
 * result without a value until the mark is cleared.
 */
#include "support/guarded.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::support;

namespace {

TEST(Guarded, ExceptionInASectionPoisonsTheValue) {
  Guarded<std::map<std::string, int>> table;
  ASSERT_TRUE(table.with_lock([](auto& t) { t["a"] = 1; }));
  EXPECT_THROW((void)table.with_lock([](auto& t) {
    t["b"] = 2;  // half done
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(table.is_poisoned());
  const auto refused = table.with_lock([](auto& t) { return t.size(); });
  EXPECT_FALSE(refused);
  // Where the stored value is to be used all the same.
  EXPECT_EQ(table.with_lock_even_if_poisoned([](auto& t) { return t.size(); }), 2u);
  // Clearing lifts only the mark and leaves the data alone, so whoever clears it must first be
  // content with the contents.
  table.clear_poison();
  EXPECT_EQ(table.with_lock([](auto& t) { return t.size(); }).value(), 2u);
}

TEST(Guarded, SerialisesWriters) {
  // Eight threads add 10000 each, so any lost update leaves the sum below 80000.
  Guarded<long> counter(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) (void)counter.with_lock([](long& c) { ++c; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.with_lock([](long c) { return c; }).value(), 80000);
}

TEST(GuardedShared, OnlyAThrowingWriterPoisons) {
  GuardedShared<std::string> host(std::string("example.test"));
  // A reader sees the value as const and cannot leave it half changed, so its exception passes
  // through without poisoning.
  EXPECT_THROW((void)host.with_read([](const std::string&) -> int { throw std::logic_error("r"); }),
               std::logic_error);
  EXPECT_FALSE(host.is_poisoned());
  EXPECT_EQ(host.with_read([](const std::string& h) { return h; }).value(), "example.test");
  EXPECT_THROW((void)host.with_write([](std::string& h) {
    h = "half";
    throw std::logic_error("w");
  }),
               std::logic_error);
  EXPECT_TRUE(host.is_poisoned());
  // A writer's poison shuts out readers and writers alike.
  EXPECT_FALSE(host.with_read([](const std::string& h) { return h; }));
  EXPECT_FALSE(host.with_write([](std::string&) {}));
  EXPECT_EQ(host.with_read_even_if_poisoned([](const std::string& h) { return h; }), "half");
}

}  // namespace
