/*
 * Holds a one-way cancelled flag and wakes its waiters.
 */
#include "platform/CancellationState.h"

namespace pellix::platform {

void CancellationState::Cancel() {
  {
    // Without the lock, a waiter between its test and its sleep would miss the notification.
    std::lock_guard lock(mMutex);
    mCancelled.store(true);
  }
  mCondition.notify_all();
}

bool CancellationState::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mMutex);
  return mCondition.wait_for(lock, timeout, [this] { return mCancelled.load(); });
}

}  // namespace pellix::platform
