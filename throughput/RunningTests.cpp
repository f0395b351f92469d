/*
 * Keeps two process-wide numbers: the running sub-tests, counted by Entry under a mutex, and the
 * living Ending objects, held in an atomic. While an Ending lives, ThrowIfEnding throws in
 * whichever sub-test calls it; as the entries go, the count falls to zero and WaitForAll returns
 * true.
 */
#include "throughput/RunningTests.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pellix::throughput {
namespace {

struct Count {
  std::mutex mutex;
  std::condition_variable none;
  int running = 0;
};

// Never destroyed: a test's task may still leave after the process's exit began.
Count& Running() {
  static Count* const count = new Count();
  return *count;
}

// A count and not a flag: when one of two Endings goes, 1 remains and the tests still end.
constinit std::atomic<int> gEndings{0};

}  // namespace

RunningTests::Entry::Entry() {
  Count& count = Running();
  std::lock_guard lock(count.mutex);
  ++count.running;
}

RunningTests::Entry::~Entry() {
  Count& count = Running();
  {
    std::lock_guard lock(count.mutex);
    --count.running;
  }
  count.none.notify_all();
}

RunningTests::Ending::Ending() { gEndings.fetch_add(1); }

RunningTests::Ending::~Ending() { gEndings.fetch_sub(1); }

bool RunningTests::Ending::WaitForAll(std::chrono::milliseconds timeout) const {
  Count& count = Running();
  std::unique_lock lock(count.mutex);
  // The count is tested before any waiting, so a timeout of 0 ms simply asks whether a test runs
  // now.
  return count.none.wait_for(lock, timeout, [&count] { return count.running == 0; });
}

void RunningTests::ThrowIfEnding() {
  if (gEndings.load(std::memory_order_relaxed) != 0) {
    throw Ended();
  }
}

}  // namespace pellix::throughput
