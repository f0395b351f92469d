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

// More calls than there are keys, so the wrap happens while the threads race:
// together they get exactly the keys that one caller would have got in turn.
TEST(KeyGeneratorTest, ConcurrentCallersGetTheSequenceAcrossTheWrap) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 10000;
  constexpr std::int32_t kKeys = 32766;
  std::vector<std::vector<std::int32_t>> keys(kThreads);
  const std::int32_t before = KeyGenerator::NewKey();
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
    std::size_t drops = 0;
    for (std::size_t i = 1; i < own.size(); ++i) {
      drops += own[i] < own[i - 1] ? 1 : 0;
    }
    EXPECT_LE(drops, 1u) << "a thread's keys rise, but for the one wrap";
    all.insert(all.end(), own.begin(), own.end());
  }
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 1; i <= kThreads * kKeysPerThread; ++i) {
    expected.push_back((before - 1 + i) % kKeys + 1);
  }
  std::ranges::sort(all);
  std::ranges::sort(expected);
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace pellix::protocol
