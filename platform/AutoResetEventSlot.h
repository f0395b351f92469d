#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/AutoResetEvent.h"

namespace pellix::platform {

// A class-wide auto-reset event that a new start replaces while operations of
// an earlier one may still hold the old event.
class AutoResetEventSlot {
 public:
  // One thread's hold of the slot's event, taken anew only after a renewal,
  // so that a call per datagram takes no lock and no reference.
  class Copy {
   public:
    const std::shared_ptr<AutoResetEvent>& Of(AutoResetEventSlot& slot) {
      if (mEvent == nullptr || slot.mRenewals.load(std::memory_order_acquire) != mRenewals) {
        std::lock_guard lock(slot.mMutex);
        mEvent = slot.mEvent;
        mRenewals = slot.mRenewals.load(std::memory_order_relaxed);
      }
      return mEvent;
    }

   private:
    std::shared_ptr<AutoResetEvent> mEvent;
    std::uint64_t mRenewals = 0;
  };

  std::shared_ptr<AutoResetEvent> Current() {
    std::lock_guard lock(mMutex);
    return mEvent;
  }

  void Renew() {
    auto fresh = std::make_shared<AutoResetEvent>();
    std::lock_guard lock(mMutex);
    mEvent = std::move(fresh);
    mRenewals.fetch_add(1, std::memory_order_release);
  }

 private:
  std::mutex mMutex;
  std::shared_ptr<AutoResetEvent> mEvent = std::make_shared<AutoResetEvent>();
  std::atomic<std::uint64_t> mRenewals{0};
};

}  // namespace pellix::platform
