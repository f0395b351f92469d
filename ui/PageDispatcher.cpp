#include "ui/PageDispatcher.h"

#include <utility>

namespace pellix::ui {

PageDispatcher::PageDispatcher(QObject& page) : mPage(page) {}

void PageDispatcher::Post(std::function<void()> work) {
  bool schedule = false;
  {
    const std::lock_guard lock(mMutex);
    mQueue.push_back(std::move(work));
    schedule = !std::exchange(mScheduled, true);
  }
  if (schedule) {
    Schedule();
  }
}

void PageDispatcher::AfterEach(std::function<void()> observer) { mAfterEach = std::move(observer); }

void PageDispatcher::Schedule() {
  QMetaObject::invokeMethod(
      &mPage, [this] { RunPosted(); }, Qt::QueuedConnection);
}

void PageDispatcher::RunPosted() {
  const auto end = std::chrono::steady_clock::now() + SLICE;
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mMutex);
      if (mQueue.empty()) {
        mScheduled = false;
        return;
      }
      work = std::move(mQueue.front());
      mQueue.pop_front();
    }
    work();
    if (mAfterEach) {
      mAfterEach();
    }
    if (std::chrono::steady_clock::now() > end) {
      // Timers, input and painting get their turn before the rest.
      Schedule();
      return;
    }
  }
}

}  // namespace pellix::ui
