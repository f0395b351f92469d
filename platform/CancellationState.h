#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pellix::platform {

// Shared between a source and its tokens.
class CancellationState {
 public:
  void Cancel();
  bool IsCancelled() const { return mCancelled.load(); }
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> mCancelled{false};
  std::mutex mMutex;
  std::condition_variable mCondition;
};

}  // namespace pellix::platform
