#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace pellix::platform {
namespace {

TEST(EventTest, RaisesToEverySubscriberInOrderAndSkipsRemovedOnes) {
  Event<const std::string&> event;
  std::vector<std::string> calls;
  auto first = event.Subscribe([&](const std::string& m) { calls.push_back("a:" + m); });
  event.Subscribe([&](const std::string& m) { calls.push_back("b:" + m); });
  event.Raise("x");
  event.Unsubscribe(first);
  event.Raise("y");
  EXPECT_EQ(calls, (std::vector<std::string>{"a:x", "b:x", "b:y"}));
}

TEST(EventTest, WithoutSubscribersRaiseDoesNothingAndUnknownTokensChangeNothing) {
  Event<int> event;
  EXPECT_FALSE(event.HasSubscribers());
  event.Raise(1);
  int seen = 0;
  auto token = event.Subscribe([&](int v) { seen += v; });
  event.Unsubscribe(token + 1000);
  event.Raise(2);
  EXPECT_EQ(seen, 2);
  event.Unsubscribe(token);
  event.Unsubscribe(token);
  EXPECT_FALSE(event.HasSubscribers());
}

// Subscriptions racing from several threads, with raises in between, lose no handler.
TEST(EventTest, ConcurrentSubscribeAndUnsubscribeLoseNoHandler) {
  Event<> event;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<Event<>::Token>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto keep = event.Subscribe([&] { calls.fetch_add(1); });
        auto drop = event.Subscribe([&] { calls.fetch_add(1); });
        event.Raise();
        event.Unsubscribe(drop);
        kept[t].push_back(keep);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  calls = 0;
  event.Raise();
  EXPECT_EQ(calls.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace pellix::platform
