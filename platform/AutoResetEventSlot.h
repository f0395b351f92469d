#pragma once

#include <memory>
#include <mutex>

#include "platform/AutoResetEvent.h"

namespace pellix::platform {

// A class-wide auto-reset event that a new start replaces while operations of
// an earlier one may still hold the old event.
class AutoResetEventSlot {
 public:
  std::shared_ptr<AutoResetEvent> Current() {
    std::lock_guard lock(mMutex);
    return mEvent;
  }

  void Renew() {
    auto fresh = std::make_shared<AutoResetEvent>();
    std::lock_guard lock(mMutex);
    mEvent = std::move(fresh);
  }

 private:
  std::mutex mMutex;
  std::shared_ptr<AutoResetEvent> mEvent = std::make_shared<AutoResetEvent>();
};

}  // namespace pellix::platform
