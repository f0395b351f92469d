#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pellix::platform {

// Set releases exactly one waiter, or stays set for the next one.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initiallySet = false);

  void Set();
  void Reset();
  // True when the event was set within the timeout; the set is consumed.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mSet;
};

}  // namespace pellix::platform
