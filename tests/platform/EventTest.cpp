#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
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

using namespace std::chrono_literals;

// A subscriber that goes right after it unsubscribed, while a raise on another
// thread is inside its handler: the handler must be over before it goes.
struct Subscriber {
  std::atomic<bool> entered{false};
  std::atomic<bool> gone{false};
  std::atomic<bool> ranAfterGone{false};
  std::string heard;
};

TEST(EventTest, UnsubscribeWaitsForAHandlerRunningOnAnotherThread) {
  Event<const std::string&> event;
  auto subscriber = std::make_unique<Subscriber>();
  // Checked after the subscriber went; it stays readable here.
  auto watch = std::make_shared<std::atomic<bool>>(false);
  Subscriber* const s = subscriber.get();
  const auto token = event.Subscribe([s, watch](const std::string& m) {
    s->entered = true;
    std::this_thread::sleep_for(100ms);
    if (s->gone) {
      *watch = true;
    }
    s->heard += m;
  });
  std::thread raiser([&] { event.Raise("late"); });
  while (!subscriber->entered) {
    std::this_thread::yield();
  }
  event.Unsubscribe(token);
  subscriber->gone = true;
  EXPECT_EQ(subscriber->heard, "late");
  subscriber.reset();
  raiser.join();
  EXPECT_FALSE(*watch);
}

// Raises keep coming on several threads while handlers come and go: none runs
// once its Unsubscribe has returned.
TEST(EventTest, NoHandlerRunsAfterItsUnsubscribeReturned) {
  Event<> event;
  std::atomic<bool> stop{false};
  std::atomic<int> violations{0};
  std::vector<std::thread> raisers;
  for (int t = 0; t < 3; ++t) {
    raisers.emplace_back([&] {
      while (!stop) {
        event.Raise();
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    auto closed = std::make_shared<std::atomic<bool>>(false);
    const auto token = event.Subscribe([closed, &violations] {
      if (*closed) {
        violations.fetch_add(1);
      }
    });
    std::this_thread::yield();
    event.Unsubscribe(token);
    *closed = true;
  }
  stop = true;
  for (auto& raiser : raisers) {
    raiser.join();
  }
  EXPECT_EQ(violations.load(), 0);
}

// A handler may remove itself, or another handler may remove it while it runs
// further out on the same thread: neither waits for itself.
TEST(EventTest, UnsubscribeFromInsideARunningHandlerDoesNotWaitForItself) {
  Event<int> outer;
  Event<int> inner;
  Event<int>::Token outerToken = 0;
  Event<int>::Token innerToken = 0;
  std::vector<int> calls;
  innerToken = inner.Subscribe([&](int v) {
    calls.push_back(v);
    inner.Unsubscribe(innerToken);
    outer.Unsubscribe(outerToken);
  });
  outerToken = outer.Subscribe([&](int v) {
    calls.push_back(-v);
    inner.Raise(v);
  });
  outer.Raise(1);
  outer.Raise(2);
  inner.Raise(3);
  EXPECT_EQ(calls, (std::vector<int>{-1, 1}));
  EXPECT_FALSE(outer.HasSubscribers());
  EXPECT_FALSE(inner.HasSubscribers());
}

// Removing itself while the same handler also runs on another thread waits
// for that other call only.
TEST(EventTest, SelfRemovalWaitsForTheSameHandlerOnOtherThreads) {
  Event<bool> event;
  std::atomic<bool> otherInside{false};
  std::atomic<bool> otherDone{false};
  std::atomic<bool> doneBeforeReturn{false};
  Event<bool>::Token token = 0;
  token = event.Subscribe([&](bool remover) {
    if (!remover) {
      otherInside = true;
      std::this_thread::sleep_for(100ms);
      otherDone = true;
      return;
    }
    event.Unsubscribe(token);
    doneBeforeReturn = otherDone.load();
  });
  std::thread other([&] { event.Raise(false); });
  while (!otherInside) {
    std::this_thread::yield();
  }
  event.Raise(true);
  other.join();
  EXPECT_TRUE(doneBeforeReturn);
}

// The token is already off the list when the second Unsubscribe comes, taken
// by the handler itself or by a third thread that is still waiting: the second
// one waits too. The handler watches for up to a while whether the second
// Unsubscribe has returned while it still runs.
TEST(EventTest, RepeatedUnsubscribeAlsoWaitsForTheRunningHandler) {
  enum class FirstRemoval { InsideTheHandler, OnAThirdThread };
  for (const FirstRemoval first : {FirstRemoval::InsideTheHandler, FirstRemoval::OnAThirdThread}) {
    SCOPED_TRACE(first == FirstRemoval::InsideTheHandler ? "inside" : "third thread");
    Event<> event;
    std::atomic<bool> entered{false};
    std::atomic<bool> secondReturned{false};
    std::atomic<bool> runningAtReturn{false};
    Event<>::Token token = 0;
    token = event.Subscribe([&] {
      if (first == FirstRemoval::InsideTheHandler) {
        event.Unsubscribe(token);
      }
      entered = true;
      for (int i = 0; i < 50 && !secondReturned; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      runningAtReturn = secondReturned.load();
    });
    std::thread raiser([&] { event.Raise(); });
    while (!entered) {
      std::this_thread::yield();
    }
    std::thread third;
    if (first == FirstRemoval::OnAThirdThread) {
      third = std::thread([&] { event.Unsubscribe(token); });
      while (event.HasSubscribers()) {
        std::this_thread::yield();
      }
    }
    event.Unsubscribe(token);
    secondReturned = true;
    raiser.join();
    if (third.joinable()) {
      third.join();
    }
    EXPECT_FALSE(runningAtReturn);
  }
}

// A handler that throws still counts itself out: its Unsubscribe returns.
TEST(EventTest, ThrowingHandlerCanStillBeUnsubscribed) {
  Event<> event;
  const auto token = event.Subscribe([] { throw std::runtime_error("handler"); });
  EXPECT_THROW(event.Raise(), std::runtime_error);
  event.Unsubscribe(token);
  EXPECT_FALSE(event.HasSubscribers());
}

}  // namespace
}  // namespace pellix::platform
