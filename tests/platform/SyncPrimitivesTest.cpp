#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/AutoResetEvent.h"
#include "platform/CancellationTokenSource.h"
#include "platform/CycleClock.h"
#include "platform/Stopwatch.h"
#include "platform/Task.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;

TEST(AutoResetEventTest, SetStaysForOneWaiterAndResetClearsIt) {
  AutoResetEvent event;
  EXPECT_FALSE(event.Wait(1ms));
  event.Set();
  EXPECT_TRUE(event.Wait(0ms));
  EXPECT_FALSE(event.Wait(1ms));  // consumed
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(1ms));
}

TEST(AutoResetEventTest, OneSetReleasesExactlyOneOfTwoWaiters) {
  AutoResetEvent event;
  std::atomic<int> released{0};
  // Both waits are bounded, so the thread that is not released returns false after two seconds and
  // can be joined.
  std::thread a([&] { released += event.Wait(2000ms) ? 1 : 0; });
  std::thread b([&] { released += event.Wait(2000ms) ? 1 : 0; });
  // Gives both threads time to be waiting before the single Set.
  std::this_thread::sleep_for(100ms);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 1);
}

TEST(CancellationTest, CancelEndsAWaitEarlyAndIsSeenByEveryToken) {
  CancellationTokenSource source;
  CancellationToken token = source.Token();
  EXPECT_FALSE(token.WaitFor(1ms));
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    source.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(token.WaitFor(30s));
  canceller.join();
  // The cancel comes after about 50 ms; 10 s lies far from that and from the 30 s timeout, so it
  // tells the two endings apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(source.Token().IsCancellationRequested());
  // A token made without a source has nothing that could cancel it.
  EXPECT_FALSE(CancellationToken().IsCancellationRequested());
}

TEST(StopwatchTest, CountsOnlyWhileRunning) {
  Stopwatch watch = Stopwatch::StartNew();
  std::this_thread::sleep_for(20ms);
  watch.Stop();
  const auto stopped = watch.ElapsedTicks();
  EXPECT_GE(watch.ElapsedMilliseconds(), 20);
  EXPECT_GE(stopped, 20 * Stopwatch::Frequency() / 1000);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(watch.ElapsedTicks(), stopped);
}

// Both clocks at one instant: the kernel's read between two of the other,
// taken again where the thread was held up between them.
struct ClockPair {
  std::chrono::nanoseconds cycle;
  std::chrono::steady_clock::time_point kernel;
};

ClockPair ReadBoth() {
  ClockPair pair{};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::chrono::nanoseconds before = CycleClock::Now();
    pair.kernel = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds after = CycleClock::Now();
    pair.cycle = before + (after - before) / 2;
    if (after - before < 50us) {
      break;
    }
  }
  return pair;
}

// Whether it reads the processor's counter or not, the clock keeps the
// kernel's time: it never goes back, and it measures what the kernel measures.
TEST(CycleClockTest, KeepsTheKernelsTime) {
  std::chrono::nanoseconds last = CycleClock::Now();
  for (int i = 0; i < 1'000'000; ++i) {
    const std::chrono::nanoseconds now = CycleClock::Now();
    ASSERT_GE(now, last);
    last = now;
  }
  const ClockPair before = ReadBoth();
  std::this_thread::sleep_for(300ms);
  const ClockPair after = ReadBoth();
  const auto difference = (after.cycle - before.cycle) - (after.kernel - before.kernel);
  EXPECT_LT(std::chrono::abs(difference), 1ms)
      << (CycleClock::Counting() ? "reading the counter" : "reading the kernel's clock");
}

TEST(TaskTest, ReportsCompletionAndSwallowsFailures) {
  // An int is not a std::exception, so the task has to catch everything; an exception leaving a
  // thread's function would end the process.
  Task task([] { throw 42; });
  task.Join();
  EXPECT_TRUE(task.IsCompleted());
}

// An object kept alive only by its own task must be able to die on that task.
// The task lets go only after the test did, so the object always dies there;
// what the task touches afterwards is its own, as the test may be over.
TEST(TaskTest, HandleDestroyedOnItsOwnThreadLetsTheThreadFinish) {
  struct Owner {
    std::unique_ptr<Task> task;
  };
  struct Flags {
    std::atomic<bool> released{false};
    std::atomic<bool> done{false};
  };
  auto owner = std::make_shared<Owner>();
  const auto flags = std::make_shared<Flags>();
  std::weak_ptr<Owner> watch = owner;
  // The owner holds the task and the task's function holds the owner, a cycle that lasts until the
  // function resets its copy.
  owner->task = std::make_unique<Task>([keep = owner, flags]() mutable {
    while (!flags->released) {
      std::this_thread::yield();
    }
    // Drops the last reference, so the Task is destroyed on the thread it runs; a destructor that
    // joined here would wait for itself.
    keep.reset();
    flags->done = true;
  });
  owner.reset();
  flags->released = true;
  // Polls for at most about 10 s, so a thread that got stuck fails the test and does not hang it.
  for (int i = 0; i < 1000 && !(watch.expired() && flags->done); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(flags->done.load());
}

}  // namespace
}  // namespace pellix::platform
