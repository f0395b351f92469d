#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <thread>
#include <vector>

#include "protocol/KeyGenerator.h"

namespace pellix::protocol {
namespace {

bool CountsFromOneAndWraps() {
  for (std::int32_t expected = 1; expected <= 32766; ++expected) {
    if (const std::int32_t key = KeyGenerator::NewKey(); key != expected) {
      std::cerr << "call " << expected << " returned " << key << '\n';
      return false;
    }
  }
  const std::int32_t afterWrap = KeyGenerator::NewKey();
  std::cerr << "call 32767 returned " << afterWrap << '\n';
  return afterWrap == 1;
}

TEST(KeyGeneratorTest, FreshProcessCountsFromOneAndWrapsAfter32766) {
  // Re-executing the binary gives the counter a fresh process whatever ran before here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(CountsFromOneAndWraps() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(KeyGeneratorTest, ConcurrentCallersNeverShareAKey) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 4000;
  std::vector<std::vector<std::int32_t>> keys(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (auto& own : keys) {
      threads.emplace_back([&start, &own] {
        start.arrive_and_wait();
        for (int i = 0; i < kKeysPerThread; ++i) {
          own.push_back(KeyGenerator::NewKey());
        }
      });
    }
  }

  std::vector<std::int32_t> all;
  for (const auto& own : keys) {
    all.insert(all.end(), own.begin(), own.end());
  }
  std::ranges::sort(all);
  EXPECT_EQ(std::ranges::adjacent_find(all), all.end());
  EXPECT_GE(all.front(), 1);
  EXPECT_LE(all.back(), 32766);
}

}  // namespace
}  // namespace pellix::protocol
