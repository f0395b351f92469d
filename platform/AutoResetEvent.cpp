/*
 * Pairs a flag with a condition variable, so a Set that comes before any Wait is kept.
 */
#include "platform/AutoResetEvent.h"

namespace pellix::platform {

AutoResetEvent::AutoResetEvent(bool initiallySet) : mSet(initiallySet) {}

void AutoResetEvent::Set() {
  {
    std::lock_guard lock(mMutex);
    mSet = true;
  }
  mCondition.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard lock(mMutex);
  mSet = false;
}

bool AutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mMutex);
  if (!mCondition.wait_for(lock, timeout, [this] { return mSet; })) {
    return false;
  }
  // Cleared under the same lock that saw it set, so no second waiter passes.
  mSet = false;
  return true;
}

}  // namespace pellix::platform
